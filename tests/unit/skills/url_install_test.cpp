/*
 * Installs skills from web addresses and searches for them over real HTTP, with FakeHosts
 * answering and a temporary home receiving the files. A test sets its routes first, makes the
 * call, then compares the error text, the installed SKILL.md and the request log. The log shows
 * the path an install takes: the address itself, then the mirror, then for a raw file address the
 * repository tree and the candidate chosen from it. Whatever has no route answers 404, so a test
 * routes just the steps that should succeed and lets the others fall through.
 */
#include "skills/url_install.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "skills/search.h"
#include "skills/skills.h"
#include "unit/skills/skills_test_support.h"
#include "unit/support/temp_home.h"

namespace lumenhold::skills {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHttpServer;
using testing::read_file;

std::string ok(std::string_view body, std::string_view type = "text/plain; charset=utf-8") {
  return LoopbackHttpServer::response(200, body, {{"Content-Type", std::string(type)}});
}

// Lists the given paths as blobs, in order, and ends with a directory entry whose path also ends
// in SKILL.md and which must not be picked. The list may not be empty, since the fixed last entry
// begins with a comma, and paths go into the JSON unescaped.
std::string tree(const std::vector<std::string>& blobs) {
  std::string items;
  for (const auto& p : blobs) {
    if (!items.empty()) items += ",";
    items += R"({"path":")" + p + R"(","type":"blob"})";
  }
  return ok(R"({"sha":"x","tree":[)" + items + R"(,{"path":"dir/SKILL.md","type":"tree"}]})",
            "application/json");
}

// A loopback port on which nothing listens any more.
int gone_port() {
  // Destroying the server on return releases the port, so a later connection is refused instead of
  // getting an HTTP answer.
  LoopbackHttpServer gone([](const testing::SeenRequest&, LoopbackHttpServer::Connection&) {});
  return static_cast<int>(gone.port());
}

class UrlInstallTest : public ::testing::Test {
 protected:
  fs::path skill_md(const std::string& name) const {
    return home_.home() / ".claude/skills" / name / "SKILL.md";
  }
  std::string raw(const std::string& path) const { return hosts_.base("raw") + path; }

  testing::TempHome home_;
  testing::FakeHosts hosts_;
};

TEST_F(UrlInstallTest, EmptyAddressWritesTheTemplateWithoutARequest) {
  // "code-review" is in the catalogue, so an empty address yields a built-in text with the name
  // filled into both front matter and heading.
  ASSERT_TRUE(install_skill_from_url("code-review", "").ok());
  EXPECT_EQ(read_file(skill_md("code-review")),
            "---\nname: code-review\ndescription: Installed from catalog\n---\n\n# code-review\n\n"
            "Use this skill as a starting point. Edit this file to add project-specific "
            "instructions, examples, and constraints.\n");
  EXPECT_TRUE(hosts_.log().empty());
  // Only the catalogue's own entries come without an address.
  for (const char* name : {"mine", "pdf"}) {
    EXPECT_EQ(install_skill_from_url(name, "").error(), "Skill URL is required") << name;
    EXPECT_FALSE(fs::exists(skill_md(name))) << name;
  }
}

TEST_F(UrlInstallTest, BadNamesAreRefusedBeforeAnyRequest) {
  const std::string url = raw("/o/r/main/SKILL.md");
  EXPECT_EQ(install_skill_from_url("", url).error(), "Skill name is required");
  // With both arguments empty the name is checked first, so its message wins.
  EXPECT_EQ(install_skill_from_url("", "").error(), "Skill name is required");
  // The name becomes a directory below .claude/skills, so separators, a colon or ".." could point
  // somewhere else.
  for (const char* name : {"..", "a/b", "a\\b", "a:b", "../x"})
    EXPECT_EQ(install_skill_from_url(name, url).error(), "技能名称包含非法字符") << name;
  EXPECT_TRUE(hosts_.log().empty());
  EXPECT_FALSE(fs::exists(home_.home() / ".claude"));
}

TEST_F(UrlInstallTest, DirectAnswerIsInstalledUnchanged) {
  // The byte FF is not valid UTF-8. It is installed as EF BF BD, the replacement character U+FFFD,
  // while the text around it stays as sent.
  hosts_.route("raw", "/o/r/main/SKILL.md", ok("---\nname: x\n---\nbody \xff\n"));
  // A folder without a SKILL.md does not count as an installed skill: the install goes ahead
  // without the replace flag and leaves the neighbouring file alone.
  testing::write_file(skill_md("x").parent_path() / "extra.txt", "kept");
  ASSERT_TRUE(install_skill_from_url("x", raw("/o/r/main/SKILL.md")).ok());
  EXPECT_EQ(read_file(skill_md("x")), "---\nname: x\n---\nbody \xEF\xBF\xBD\n");
  EXPECT_EQ(read_file(skill_md("x").parent_path() / "extra.txt"), "kept");
  EXPECT_EQ(hosts_.log(), std::vector<std::string>{"raw GET /o/r/main/SKILL.md"});
}

TEST_F(UrlInstallTest, AnExistingSkillIsReplacedOnlyWhenAskedTo) {
  hosts_.route("raw", "/o/r/main/SKILL.md", ok("downloaded"));
  const std::string url = raw("/o/r/main/SKILL.md");
  // Both sources must ask before replacing: a downloaded file and the catalogue template that
  // needs no request.
  for (const auto& [name, address] :
       {std::pair<std::string, std::string>{"mine", url}, {"code-review", ""}}) {
    SCOPED_TRACE(address.empty() ? "catalogue template" : "address");
    testing::write_file(skill_md(name), "my own skill");
    // The log keeps growing across the two passes, so the count is taken afresh here: 0 in the
    // first pass, 1 in the second.
    const std::size_t requests = hosts_.log().size();
    // The "EXISTS:" prefix followed by the name lets a caller tell this question from a real
    // failure.
    EXPECT_EQ(install_skill_from_url(name, address).error(), "EXISTS:" + name);
    EXPECT_EQ(read_file(skill_md(name)), "my own skill");
    EXPECT_EQ(hosts_.log().size(), requests) << "nothing fetched before the question";
    ASSERT_TRUE(install_skill_from_url(name, address, true).ok());
    EXPECT_NE(read_file(skill_md(name)), "my own skill");
  }
}

TEST_F(UrlInstallTest, FallsBackThroughMirrorAndTreeToTheRightCandidate) {
  const std::string url = raw("/anthropics/skills/main/skills/pdf/SKILL.md");
  // The fitting candidate comes last, so taking the first listed path would fail. Its folder is
  // called pdf like the one in the address, although the parent folder differs.
  hosts_.route("api", "/repos/anthropics/skills/git/trees/main?recursive=1",
               tree({"SKILL.md", "other/SKILL.md", ".claude/skills/x/SKILL.md",
                     "document-skills/pdf/SKILL.md"}));
  hosts_.route("raw", "/anthropics/skills/main/document-skills/pdf/SKILL.md", ok("moved pdf"));
  ASSERT_TRUE(install_skill_from_url("pdf", url).ok());
  EXPECT_EQ(read_file(skill_md("pdf")), "moved pdf");
  // The mirror receives the complete address, scheme included, as the path after its own slash.
  EXPECT_EQ(hosts_.log(), (std::vector<std::string>{
                              "raw GET /anthropics/skills/main/skills/pdf/SKILL.md",
                              "mirror GET /" + url,
                              "api GET /repos/anthropics/skills/git/trees/main?recursive=1",
                              "raw GET /anthropics/skills/main/document-skills/pdf/SKILL.md",
                          }));
  for (const auto& r : hosts_.requests()) {
    EXPECT_EQ(r.header("User-Agent"), "Lumenhold/1.0") << r.target;
    EXPECT_FALSE(r.header("Authorization").has_value()) << r.target;
  }
}

TEST_F(UrlInstallTest, CandidateInTheNamedFolderIsTaken) {
  const std::string url = raw("/o/r/dev/skills/pdf/SKILL.md");
  // The install name "renamed" occurs in no path, so the choice rests on the folder in the
  // address. A file name that merely ends in SKILL.md is accepted, and the branch "dev" carries
  // over to both lookups.
  hosts_.route("api", "/repos/o/r/git/trees/dev?recursive=1",
               tree({"SKILL.md", "skills/pdf/MY_SKILL.md"}));
  hosts_.route("raw", "/o/r/dev/skills/pdf/MY_SKILL.md", ok("same folder"));
  ASSERT_TRUE(install_skill_from_url("renamed", url).ok());
  EXPECT_EQ(read_file(skill_md("renamed")), "same folder");
}

TEST_F(UrlInstallTest, WrongFolderCandidateIsRefused) {
  const std::string url = raw("/o/r/main/skills/pdf/SKILL.md");
  hosts_.route("api", "/repos/o/r/git/trees/main?recursive=1",
               tree({"SKILL.md", "skills/docx/SKILL.md", ".claude/skills/evil/SKILL.md"}));
  // The root file would answer if asked. Leaving it unrequested shows that a root skill is no
  // substitute for the folder the address names.
  hosts_.route("raw", "/o/r/main/SKILL.md", ok("root skill"));
  EXPECT_EQ(
      install_skill_from_url("pdf", url).error(),
      "Download failed: " + url + " (HTTP 404 Not Found; through the mirror: HTTP 404 Not Found)");
  EXPECT_FALSE(fs::exists(skill_md("pdf").parent_path()));
  // Address, mirror and tree make three requests; a fourth would mean that a candidate had been
  // fetched.
  EXPECT_EQ(hosts_.log().size(), 3u);
}

TEST_F(UrlInstallTest, RootAddressTakesTheBestCandidateAnywhere) {
  const std::string url = raw("/o/r/main/SKILL.md");
  // The address names no folder, so any candidate may serve. The one below .claude/skills wins
  // although "a/SKILL.md" is listed before it.
  hosts_.route("api", "/repos/o/r/git/trees/main?recursive=1",
               tree({"a/SKILL.md", "deep/er/.claude/skills/y/SKILL.md", "b/SKILL.md"}));
  hosts_.route("raw", "/o/r/main/deep/er/.claude/skills/y/SKILL.md", ok("claude folder"));
  ASSERT_TRUE(install_skill_from_url("r", url).ok());
  EXPECT_EQ(read_file(skill_md("r")), "claude folder");
}

TEST_F(UrlInstallTest, PathPiecesAreEscapedInTheTreeLookup) {
  // %23 is an escaped "#". The branch must reach the tree lookup in that form, since a bare "#"
  // would start a fragment. The path "x y" comes unescaped from the JSON and has to turn into
  // x%20y.
  const std::string url = raw("/o/r/fe%23at/SKILL.md");
  hosts_.route("api", "/repos/o/r/git/trees/fe%23at?recursive=1", tree({"x y/SKILL.md"}));
  hosts_.route("raw", "/o/r/fe%23at/x%20y/SKILL.md", ok("escaped"));
  ASSERT_TRUE(install_skill_from_url("e", url).ok());
  EXPECT_EQ(read_file(skill_md("e")), "escaped");
}

TEST_F(UrlInstallTest, HtmlAndOversizedAnswersAreRefused) {
  // HTML is recognised in three ways: by the content type even if the body looks fine, by a
  // doctype after leading white space, and by an html tag in capitals.
  hosts_.route("raw", "/o/r/main/typed.md", ok("# looks fine", "text/html; charset=utf-8"));
  hosts_.route("raw", "/o/r/main/doctype.md", ok("\n  <!DOCTYPE html><p>login</p>"));
  hosts_.route("raw", "/o/r/main/html.md", ok("<HTML><body>404</body></HTML>"));
  // One byte over the limit is refused and exactly the limit is accepted, so the bound is
  // inclusive.
  hosts_.route("raw", "/o/r/main/big.md", ok(std::string(kMaxSkillMdBytes + 1, 'a')));
  hosts_.route("raw", "/o/r/main/limit.md", ok(std::string(kMaxSkillMdBytes, 'a')));
  struct Case {
    const char* file;
    const char* cause;
  } cases[] = {{"typed.md", "the answer is an HTML page"},
               {"doctype.md", "the answer is an HTML page"},
               {"html.md", "the answer is an HTML page"},
               {"big.md", "the answer is too large"}};
  // The cases can share the name "h" because a refused answer leaves no file; otherwise the next
  // pass would report that the skill exists.
  for (const auto& c : cases) {
    const std::string url = raw(std::string("/o/r/main/") + c.file);
    EXPECT_EQ(
        install_skill_from_url("h", url).error(),
        "Download failed: " + url + " (" + c.cause + "; through the mirror: HTTP 404 Not Found)")
        << c.file;
  }
  EXPECT_FALSE(fs::exists(skill_md("h").parent_path()));
  ASSERT_TRUE(install_skill_from_url("h", raw("/o/r/main/limit.md")).ok());
  EXPECT_EQ(fs::file_size(skill_md("h")), kMaxSkillMdBytes);
}

TEST_F(UrlInstallTest, OnlyHttpsAndTheTableOriginsAreFetched) {
  struct Case {
    const char* url;
    const char* cause;
  } cases[] = {
      {"file:///etc/passwd", "only https addresses are fetched"},
      {"ftp://127.0.0.1/SKILL.md", "only https addresses are fetched"},
      {"http://example.invalid/SKILL.md", "only https addresses are fetched"},
      {"not a url", "not a web address"},
  };
  // These fail before any connection, so the message has a single cause and no mirror part. The
  // plain http addresses of the other tests pass because they lie on origins set through the
  // environment.
  for (const auto& c : cases) {
    EXPECT_EQ(install_skill_from_url("f", c.url).error(),
              std::string("Download failed: ") + c.url + " (" + c.cause + ")");
  }
  EXPECT_TRUE(hosts_.log().empty());
  EXPECT_FALSE(fs::exists(skill_md("f").parent_path()));
}

TEST_F(UrlInstallTest, RedirectToAFileAddressIsNotFollowed) {
  hosts_.route("raw", "/o/r/main/SKILL.md",
               LoopbackHttpServer::response(302, "", {{"Location", "file:///etc/hostname"}}));
  const std::string url = raw("/o/r/main/SKILL.md");
  const auto failed = install_skill_from_url("f", url);
  ASSERT_FALSE(failed.ok());
  // With position 0, rfind can match only at the start, which makes this a prefix test. The cause
  // between prefix and mirror part is left open.
  EXPECT_EQ(failed.error().rfind("Download failed: " + url + " (", 0), 0u) << failed.error();
  EXPECT_NE(failed.error().find("; through the mirror: HTTP 404 Not Found)"), std::string::npos)
      << failed.error();
  EXPECT_FALSE(fs::exists(skill_md("f").parent_path()));
}

TEST_F(UrlInstallTest, OtherHostIsNotRetriedThroughTheMirror) {
  // The web host is a table origin: retried through the mirror, no tree lookup.
  const std::string web = hosts_.base("web") + "/o/r";
  EXPECT_EQ(
      install_skill_from_url("w", web).error(),
      "Download failed: " + web + " (HTTP 404 Not Found; through the mirror: HTTP 404 Not Found)");
  EXPECT_EQ(hosts_.log(), (std::vector<std::string>{"web GET /o/r", "mirror GET /" + web}));
  // Too few pieces after the raw base: mirror, then no tree lookup.
  const std::string short_raw = raw("/o/r");
  EXPECT_EQ(install_skill_from_url("w", short_raw).error(),
            "Download failed: " + short_raw +
                " (HTTP 404 Not Found; through the mirror: HTTP 404 Not Found)");
  // The two web requests are followed by one to raw and one to the mirror, which makes four; a
  // tree lookup would make five.
  EXPECT_EQ(hosts_.log().size(), 4u);
  // An address on no table origin is tried once: its refused connection is the cause.
  const std::string elsewhere = "https://127.0.0.1:" + std::to_string(gone_port()) + "/SKILL.md";
  const auto failed = install_skill_from_url("w", elsewhere);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind(
                "Download failed: " + elsewhere + " (无法连接服务器：请检查地址和端口", 0),
            0u)
      << failed.error();
  EXPECT_EQ(failed.error().find("through the mirror"), std::string::npos) << failed.error();
  EXPECT_EQ(hosts_.log().size(), 4u);
}

// A mirror that refuses the connection is said as such, after the address's own cause.
TEST_F(UrlInstallTest, ARefusedMirrorIsSaidAfterTheAddresssOwnCause) {
  const std::string gone_base = "http://127.0.0.1:" + std::to_string(gone_port());
  // Set after the fixture's own override, so this value applies while the other three hosts keep
  // answering.
  testing::ScopedEnv mirror("LUMENHOLD_DOWNLOAD_MIRROR_URL", gone_base.c_str());
  const std::string url = hosts_.base("web") + "/o/r";
  const auto failed = install_skill_from_url("m", url);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("Download failed: " + url +
                                     " (HTTP 404 Not Found; through the mirror: 无法连接服务器：",
                                 0),
            0u)
      << failed.error();
}

TEST_F(UrlInstallTest, AnAddressWithCredentialsNeverReachesTheMirror) {
  const std::string raw_base = hosts_.base("raw"), web_base = hosts_.base("web");
  // Skips the three characters of "://" and leaves host and port, so that a user part can be put
  // in front.
  const std::string authority = raw_base.substr(raw_base.find("://") + 3);
  struct Case {
    const char* what;
    std::string url;
  };
  // On a raw address a query of any name counts as private, not just a token, and a user name
  // counts even without a password.
  const std::vector<Case> cases = {
      {"raw file with a token query", raw("/o/r/main/SKILL.md?token=GHSAT0SECRET")},
      {"raw file with any query", raw("/o/r/main/SKILL.md?raw=GHSAT0SECRET")},
      {"web page with a token query", web_base + "/o/r/blob/main/SKILL.md?token=GHSAT0SECRET"},
      {"user and password", "http://me:GHSAT0SECRET@" + authority + "/o/r/main/SKILL.md"},
      {"user name alone", "http://GHSAT0SECRET@" + authority + "/o/r/main/SKILL.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto failed = install_skill_from_url("private", c.url);
    ASSERT_FALSE(failed.ok());
    // The error normally repeats the address, so here the private part has to be left out of it.
    EXPECT_EQ(failed.error().find("GHSAT0SECRET"), std::string::npos) << failed.error();
  }
  // Checked once after the loop, because the log holds the requests of all the cases.
  for (const auto& line : hosts_.log()) EXPECT_NE(line.rfind("mirror ", 0), 0u) << line;
  // A public address still gets its mirror retry.
  const std::string url = raw("/o/r/main/SKILL.md");
  // The raw host has no route for this path and answers 404, so the installed text can come only
  // from the mirror.
  hosts_.route("mirror", "/" + url, ok("from the mirror"));
  ASSERT_TRUE(install_skill_from_url("public", url).ok());
  EXPECT_EQ(read_file(skill_md("public")), "from the mirror");
}

// The search.

TEST_F(UrlInstallTest, SearchTargetsAndMapping) {
  // Five items go in and three come out: an empty full_name and one that is not a string are
  // dropped without failing the search.
  hosts_.route("api", "/search/repositories?q=claude+skills+a+b&sort=stars&per_page=20",
               ok(R"({"items":[
                 {"full_name":"O/N","description":"D","stargazers_count":42,
                  "default_branch":"B","html_url":"https://example.com/O/N"},
                 {"full_name":"solo","stargazers_count":-1},
                 {"full_name":""},
                 {"full_name":7},
                 {"full_name":"x/pdf","stargazers_count":1.5,"default_branch":""}
               ]})",
                  "application/json"));
  // Installed skills are matched by exact case: N marks O/N as installed, while PDF does not match
  // x/pdf.
  testing::write_file(home_.home() / ".claude/skills/N/SKILL.md", "x");
  testing::write_file(home_.home() / ".claude/skills/PDF/SKILL.md", "x");
  auto found = search_github_skills("a b");
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_EQ(found->size(), 3u);
  const std::string raw_base = hosts_.base("raw");
  // The first literal needs the delimiter j because its text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  const std::string first =
      R"j({"name":"N","description":"D (42★)","descriptionZh":"D (42★)","downloadUrl":")j" +
      raw_base +
      R"(/O/N/B/SKILL.md","source":"O/N","category":"github","installed":true,)"
      R"("stars":42,"repoUrl":"https://example.com/O/N"})";
  EXPECT_EQ(serialize_catalog_skill((*found)[0]), first);
  // Without a slash the whole full_name is the name. The missing branch becomes "main", the count
  // of -1 becomes 0, and the missing description leaves just the star suffix with its leading
  // blank.
  EXPECT_EQ((*found)[1].name, "solo");
  EXPECT_EQ((*found)[1].description, " (0★)");
  EXPECT_EQ((*found)[1].download_url, raw_base + "/solo/main/SKILL.md");
  EXPECT_EQ((*found)[1].repo_url, "");
  // A fractional count such as 1.5 is not taken as a number of stars and becomes 0.
  EXPECT_EQ((*found)[2].stars, 0u);
  EXPECT_EQ((*found)[2].download_url, raw_base + "/x/pdf//SKILL.md");
  EXPECT_FALSE((*found)[2].installed);
  // The whole result comes from one request; no further lookup is made per repository.
  ASSERT_EQ(hosts_.requests().size(), 1u);
  EXPECT_FALSE(hosts_.requests()[0].header("Authorization").has_value());
  EXPECT_EQ(hosts_.requests()[0].header("User-Agent"), "Lumenhold/1.0");
}

TEST_F(UrlInstallTest, SearchWordsAreFormEncoded) {
  struct Case {
    const char* query;
    const char* terms;
  } cases[] = {
      {"a b", "claude+skills+a+b"},
      {"", "claude+skills+SKILL.md"},
      {"  ", "claude+skills+++"},
      {"c#", "claude+skills+c%23"},
      {"a&sort=x", "claude+skills+a%26sort%3Dx"},
      {"100%", "claude+skills+100%25"},
      {"技能", "claude+skills+%E6%8A%80%E8%83%BD"},
  };
  // An empty query searches for SKILL.md instead, but two blanks are kept as two pluses after the
  // joining one. Escaping "&" and "=" stops a word from adding a parameter of its own, and each
  // UTF-8 byte is escaped singly, so two Chinese characters give six escapes.
  for (const auto& c : cases) EXPECT_EQ(search_terms(c.query), c.terms) << c.query;
  // An answer without "items" is an empty result, not an error.
  hosts_.route("api", "/search/repositories?q=claude+skills+c%23&sort=stars&per_page=20",
               ok("{}", "application/json"));
  auto found = search_github_skills("c#");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_TRUE(found->empty());
  EXPECT_EQ(hosts_.log(),
            std::vector<std::string>{
                "api GET /search/repositories?q=claude+skills+c%23&sort=stars&per_page=20"});
}

TEST_F(UrlInstallTest, SearchErrors) {
  hosts_.route("api", "/search/repositories?q=claude+skills+denied&sort=stars&per_page=20",
               LoopbackHttpServer::response(403, "{}"));
  hosts_.route("api", "/search/repositories?q=claude+skills+junk&sort=stars&per_page=20",
               ok("not json"));
  EXPECT_EQ(search_github_skills("denied").error(), "GitHub API returned 403 Forbidden");
  const auto junk = search_github_skills("junk");
  ASSERT_FALSE(junk.ok());
  // Only the prefix is compared, so the parser's own wording may change.
  EXPECT_EQ(junk.error().rfind("JSON parse error: ", 0), 0u) << junk.error();
}

// Uses no fixture, so only the API variable is overridden and no fake host is running.
TEST(SearchOffline, RefusedConnectionIsAnApiError) {
  testing::TempHome home;
  int port = 0;
  {
    testing::LoopbackHttpServer gone(
        [](const testing::SeenRequest&, testing::LoopbackHttpServer::Connection&) {});
    port = static_cast<int>(gone.port());
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  testing::ScopedEnv api("LUMENHOLD_GITHUB_API_URL", base.c_str());
  const auto r = search_github_skills("x");
  ASSERT_FALSE(r.ok());
  // A connection that fails reads "GitHub API error", while an answer with an error status reads
  // "GitHub API returned" and the status.
  EXPECT_EQ(r.error().rfind("GitHub API error: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace lumenhold::skills
