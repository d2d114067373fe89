// The asset table: what the build step stores, and how requests are answered.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embed_assets/asset_builder.h"
#include "platform/random.h"
#include "shell/asset_table.h"
#include "shell/content_policy.h"
#include "unit/support/temp_home.h"

namespace lumenhold::shell {
namespace {

using tools::csp_hash;
using tools::to_lf;

// Keeps a built table alive in the form the program embeds.
struct HeldTable {
  // The loops fill the vectors from the built member rather than from t, which has been moved from
  // by then.
  explicit HeldTable(tools::BuiltTable t) : built(std::move(t)) {
    for (const auto& a : built.assets) {
      files.push_back(
          {a.key,
           {reinterpret_cast<const unsigned char*>(a.compressed.data()), a.compressed.size()}});
    }
    // These views point at the characters of built's own strings, so built must not change
    // afterwards. A copied HeldTable would still view the strings of the one it was copied from.
    for (const auto& h : built.global_hashes) globals.emplace_back(h);
    for (const auto& p : built.page_hashes) {
      page_lists.emplace_back(p.inline_hashes.begin(), p.inline_hashes.end());
    }
    // Pairs by index: page_lists[i] was made from page_hashes[i]. It runs as a second loop so that
    // page_lists has stopped growing before pages takes anything from it.
    for (std::size_t i = 0; i < built.page_hashes.size(); ++i) {
      pages.push_back({built.page_hashes[i].page, page_lists[i]});
    }
    // Comes last, once the three vectors are complete. DamagedStreamCountsAsMissing edits files
    // after this point and expects lookups to notice.
    embedded = {files, globals, pages};
  }
  tools::BuiltTable built;
  std::vector<EmbeddedAsset> files;
  std::vector<std::string_view> globals;
  std::vector<std::vector<std::string_view>> page_lists;
  std::vector<PageScriptHashes> pages;
  EmbeddedAssetTable embedded;
};

// The first origin ends up in img-src and the second in connect-src, as ContentPolicyTest shows
// with two different values.
const PolicyOrigins kOrigins{"http://127.0.0.1:9", "http://127.0.0.1:9"};

class AssetTableTest : public ::testing::Test {
 protected:
  // The line endings are mixed on purpose: CRLF in the page, app.js and the stylesheet, a lone CR
  // in app-helpers.js. build_table reads the folder, so it has to come after the last write.
  void SetUp() override {
    page_ = home_.root() / "public";
    testing::write_file(page_ / "index.html",
                        "<!DOCTYPE html>\r\n<html><head><script src=\"app.js\"></script></head>\r\n"
                        "<body></body></html>\r\n");
    testing::write_file(page_ / "app.js", "console.log(1);\r\n");
    testing::write_file(page_ / "app-helpers.js", "var LumenholdHelpers = {};\r");
    testing::write_file(page_ / "styles/02-base.css", "body { margin: 0; }\r\n");
    testing::write_file(page_ / "changelog.json", "[]");
    testing::write_file(page_ / "icon-usage.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    testing::write_file(page_ / "guide/index.html", "<p>guide</p>");
    // The page's checks are never embedded.
    testing::write_file(page_ / "app.test.js", "test();\r\n");
    // A second test suffix, one folder down, so that the exclusion is checked for more than
    // .test.js at the top level.
    testing::write_file(page_ / "pages/usage.test.mjs", "test();\r\n");
    // Random bytes do not compress: stored as an uncompressed meta-block.
    png_ = std::string("\x89PNG\r\n\x1a\n", 8);
    for (auto b : platform::random_bytes(2000)) png_ += static_cast<char>(b);
    testing::write_file(page_ / "app-icon.png", png_);
    table_ = std::make_unique<HeldTable>(tools::build_table(page_));
  }

  // Makes a new AssetTable at each call, so a test that has altered table_->files looks it up
  // through a table made after the change.
  AssetTable assets() const { return AssetTable(table_->embedded); }

  testing::TempHome home_;
  std::filesystem::path page_;
  std::string png_;
  // Held by pointer because HeldTable has no default constructor and can only be built once SetUp
  // has written the files.
  std::unique_ptr<HeldTable> table_;
};

TEST_F(AssetTableTest, BuildStoresEveryFileWithItsHashes) {
  std::vector<std::string> keys;
  for (const auto& a : table_->built.assets) keys.push_back(a.key);
  // Keys are in byte order: '-' sorts before '.', so /app-helpers.js and /app-icon.png precede
  // /app.js. Other tests index into this order.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"/app-helpers.js", "/app-icon.png", "/app.js",
                                      "/changelog.json", "/guide/index.html", "/icon-usage.svg",
                                      "/index.html", "/styles/02-base.css"}));
  // Script hashes are over LF text, in key order.
  ASSERT_EQ(table_->built.global_hashes.size(), 2u);
  EXPECT_EQ(table_->built.global_hashes[0], csp_hash("var LumenholdHelpers = {};\n"));
  // Written out rather than computed, so a change in csp_hash itself is noticed here too.
  EXPECT_EQ(table_->built.global_hashes[1],
            "'sha256-tgPZRusrOWyk7PZcIj2v9lnb5vHP6sI1t8YdO6aWTK4='");
  // 32 digest bytes make 44 base64 characters; with the 7 of "sha256-" and two quotes that is 53.
  EXPECT_EQ(table_->built.global_hashes[1].size(), 53u);
  EXPECT_NE(table_->built.global_hashes[1], csp_hash("console.log(1);\r\n"));

  // Pages have no inline script; each page has its (empty) list.
  ASSERT_EQ(table_->built.page_hashes.size(), 2u);
  EXPECT_TRUE(table_->built.page_hashes[1].inline_hashes.empty());

  // Files keep their exact bytes; pages are written with LF.
  EXPECT_EQ(assets().get("/app.js"), "console.log(1);\r\n");
  EXPECT_EQ(assets().get("/app-icon.png"), png_);
  // Unlike app.js above, whose body keeps its CRLF although its hash is taken over LF text.
  EXPECT_EQ(assets().get("/index.html"),
            "<!DOCTYPE html>\n<html><head><script "
            "src=\"app.js\"></script></head>\n<body></body></html>\n");
  EXPECT_EQ(assets().get("/nope"), std::nullopt);
}

TEST(AssetBuilderTest, FindsOnlyInlineScripts) {
  // Covers a tag name in capitals, a longer tag name that merely starts with "script", data-src,
  // which does not count as src, and an unquoted src after a newline.
  const std::string html =
      "<script src=\"a.js\"></script><SCRIPT type=\"module\">one()</SCRIPT>"
      "<scripts>not a script</scripts><script data-src=\"x\">two()</script>"
      "<script\nsrc=b.js></script>";
  EXPECT_EQ(tools::inline_scripts(html), (std::vector<std::string>{"one()", "two()"}));
  // A CRLF pair becomes one LF, not two, and a lone CR becomes an LF as well.
  EXPECT_EQ(to_lf("a\r\nb\rc\n"), "a\nb\nc\n");
}

TEST_F(AssetTableTest, RequestsAndTheirAnswers) {
  // Same order as global_hashes, since the policy is compared as text. The pages add no hashes
  // because they have no inline scripts.
  const std::vector<std::string> hashes = {csp_hash("var LumenholdHelpers = {};\n"),
                                           csp_hash("console.log(1);\n")};
  const std::string policy = content_security_policy(kOrigins, hashes);
  // A null key means no answer is expected. Unknown paths without an extension or ending in .html
  // get the main page, and %2D is decoded to '-' before the lookup.
  struct Case {
    const char* path;
    const char* key;
    const char* type;
    bool policy;
  } cases[] = {
      {"/", "/index.html", "text/html", true},
      {"/index.html", "/index.html", "text/html", true},
      {"/index", "/index.html", "text/html", true},
      {"/guide/", "/guide/index.html", "text/html", true},
      {"/styles/02-base.css", "/styles/02-base.css", "text/css", false},
      {"/styles/02%2Dbase.css", "/styles/02-base.css", "text/css", false},
      {"/app.js", "/app.js", "text/javascript", false},
      {"/changelog.json", "/changelog.json", "application/json", false},
      {"/icon-usage.svg", "/icon-usage.svg", "image/svg+xml", false},
      {"/app-icon.png", "/app-icon.png", "image/png", false},
      {"/not/there", "/index.html", "text/html", true},
      {"/not/there.html", "/index.html", "text/html", true},
      // A missing file is missing, never the page in its place.
      {"/missing.js", nullptr, nullptr, false},
      {"/styles/missing.css", nullptr, nullptr, false},
      {"/missing.svg", nullptr, nullptr, false},
      {"/app.test.js", nullptr, nullptr, false},
      {"/pages/usage.test.mjs", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = assets().answer(c.path, kOrigins);
    if (c.key == nullptr) {
      // The streamed answer->key is evaluated only when the check fails, which is when an answer
      // exists to read.
      EXPECT_FALSE(answer.has_value()) << answer->key;
      continue;
    }
    // Stops the whole test on failure, since the lines below dereference answer.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->key, c.key);
    EXPECT_EQ(answer->content_type, c.type);
    EXPECT_EQ(answer->body, assets().get(c.key));
    if (c.policy) {
      EXPECT_EQ(answer->content_security_policy, policy);
    } else {
      EXPECT_FALSE(answer->content_security_policy.has_value());
    }
  }
}

TEST_F(AssetTableTest, DamagedStreamCountsAsMissing) {
  // Cut the stylesheet's stream short.
  auto& entry = table_->files[7];
  // Guards the fixed index: a file added to SetUp could shift the positions.
  ASSERT_EQ(entry.key, "/styles/02-base.css");
  entry.data = entry.data.first(entry.data.size() / 2);
  EXPECT_EQ(assets().get("/styles/02-base.css"), std::nullopt);
  // A damaged stylesheet gets no answer at all, not the main page in its place.
  EXPECT_FALSE(assets().answer("/styles/02-base.css", kOrigins).has_value());
  // The page itself damaged: its path finds nothing either.
  table_->files[6].data = table_->files[6].data.first(1);
  ASSERT_EQ(table_->files[6].key, "/index.html");
  EXPECT_FALSE(assets().answer("/", kOrigins).has_value());
}

// The build's own files (the bundle of the page's modules) join the page's
// as one table; a name both hold is refused.
TEST_F(AssetTableTest, SecondFolderJoinsTheTable) {
  // Lies beside the public folder, not inside it, so page_ does not already include its files.
  const auto built = home_.root() / "bundle";
  testing::write_file(built / "main.bundle.js", "var a = 1;\n");
  HeldTable both(tools::build_table(std::vector<std::filesystem::path>{page_, built}));
  std::vector<std::string> keys;
  for (const auto& a : both.built.assets) keys.push_back(a.key);
  // The bundle's key is sorted in among the page's, not appended after them.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"/app-helpers.js", "/app-icon.png", "/app.js",
                                      "/changelog.json", "/guide/index.html", "/icon-usage.svg",
                                      "/index.html", "/main.bundle.js", "/styles/02-base.css"}));
  EXPECT_EQ(AssetTable(both.embedded).get("/main.bundle.js"), "var a = 1;\n");
  // The page's two scripts plus the bundle.
  EXPECT_EQ(both.built.global_hashes.size(), 3u);

  // Gives both folders the key /app.js, so the same call that succeeded above now throws.
  testing::write_file(built / "app.js", "var b = 2;\n");
  EXPECT_THROW(tools::build_table(std::vector<std::filesystem::path>{page_, built}),
               std::runtime_error);
}

TEST(AssetTableEmptyTest, NoPageNoAnswer) {
  testing::TempHome home;
  // The folder is never created: build_table must return an empty table instead of throwing, and
  // then even the fallback to the main page finds nothing.
  HeldTable table(tools::build_table(home.root() / "missing"));
  EXPECT_FALSE(AssetTable(table.embedded).answer("/", kOrigins).has_value());
}

TEST(ContentPolicyTest, NineDirectivesInOrder) {
  // The hashes carry their own single quotes and go into script-src unchanged, after 'self' and in
  // the given order.
  const std::vector<std::string> hashes = {"'sha256-A'", "'sha256-B'"};
  EXPECT_EQ(content_security_policy({"https://asset.example", "http://ipc.example"}, hashes),
            "default-src 'self'; img-src 'self' data: asset: https://asset.example; "
            "style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "script-src 'self' 'sha256-A' 'sha256-B'; connect-src 'self' ipc: http://ipc.example; "
            "object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
}

}  // namespace
}  // namespace lumenhold::shell
