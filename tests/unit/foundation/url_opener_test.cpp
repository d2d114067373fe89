/*
 * Covers URL checking and the handing of links and folders to the desktop's xdg-open. The first
 * tests are tables over the validators and the parser, which return either a value or an error
 * text. The opener tests then put their own script named xdg-open on PATH, call the opener and
 * read back the arguments the script recorded. PATH belongs to the whole process, so the fixture
 * saves it before each test and restores it afterwards.
 */
#include <optional>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "foundation/opener.h"
#include "foundation/url.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::foundation {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using testing::read_file;
using testing::write_file;

TEST(ValidateHttpUrl, Table) {
  // Outer blanks and trailing slashes are removed before the check, so "///" counts as empty; the
  // case of scheme and host is left as typed. The sv suffix keeps the bytes after an embedded NUL,
  // which a plain C string would lose.
  struct Case {
    std::string_view in;
    const char* out;  // the result, or the error (prefix for parser errors)
    bool ok;
  } cases[] = {
      {"  https://api.example.com/v1///  ", "https://api.example.com/v1", true},
      {"HTTP://Example.com", "HTTP://Example.com", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", true},
      {"///", "URL 不能为空", false},
      {"   ", "URL 不能为空", false},
      {"ftp://files.example.com", "仅支持 http 或 https URL", false},
      {"example.com", "URL 无效: ", false},
      {"http://", "URL 无效: ", false},
      // libcurl would see only the text before the NUL.
      {"http://a:\0\0b:c@host\n/"sv, "URL 无效: Malformed input to a URL function", false},
      {"https://api.example.com\0.other.example"sv, "URL 无效: ", false},
  };
  for (const auto& c : cases) {
    auto r = validate_http_url(c.in);
    ASSERT_EQ(r.ok(), c.ok) << c.in;
    if (c.ok)
      EXPECT_EQ(*r, c.out) << c.in;
    else
      EXPECT_EQ(r.error().rfind(c.out, 0), 0u) << c.in << " -> " << r.error();
  }
  // The table compares only the start of an error, so this makes sure that a reason follows the
  // prefix.
  auto bare = validate_http_url("example.com");
  EXPECT_GT(bare.error().size(), std::string("URL 无效: ").size());
}

TEST(TrimBaseUrlOrDefault, Table) {
  EXPECT_EQ(trim_base_url_or_default("   ", "https://api.anthropic.com"),
            "https://api.anthropic.com");
  // The default is returned exactly as given, blanks included; only the first argument is trimmed.
  EXPECT_EQ(trim_base_url_or_default("//", " d "), " d ");
  EXPECT_EQ(trim_base_url_or_default(" https://x.com/v1/ ", "d"), "https://x.com/v1");
}

TEST(ParseAbsoluteUrl, PortsAndOrigins) {
  // Scheme and host come back in lower case, and a missing port is filled in from the scheme, 80
  // for http.
  auto a = parse_absolute_url("HTTP://LocalHost");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->scheme, "http");
  EXPECT_EQ(a->host, "localhost");
  EXPECT_EQ(a->port, std::optional<unsigned>(80));
  // No default port is known for this scheme, so the port stays empty instead of becoming 0.
  EXPECT_EQ(parse_absolute_url("socks5://127.0.0.1")->port, std::nullopt);
  EXPECT_EQ(parse_absolute_url("http://[::1]:9")->host, "[::1]");
  EXPECT_FALSE(parse_absolute_url("https://h.com\0.other.com"sv).ok());
  // Host case, path and a spelled-out default port make no difference to the origin: 443 is what
  // https implies.
  EXPECT_TRUE(same_origin(*parse_absolute_url("https://h.com/a"),
                          *parse_absolute_url("https://H.com:443/b")));
  EXPECT_FALSE(
      same_origin(*parse_absolute_url("https://h.com"), *parse_absolute_url("http://h.com")));
  EXPECT_FALSE(
      same_origin(*parse_absolute_url("http://h.com:1"), *parse_absolute_url("http://h.com:2")));
}

// Held stricter than a browser's reading, the faults in libcurl's words.
TEST(ParseAbsoluteUrl, RefusalsTable) {
  // Unlike validate_http_url, the parser does not trim, so a leading blank is refused. It accepts
  // other schemes too, and a file URL may have an empty host. In 0x7f.1 the hex part is 127 and
  // the last part fills the remaining three bytes, giving 127.0.0.1.
  struct Case {
    std::string_view url;
    const char* error;  // empty: parsed
    const char* host;
  } cases[] = {
      {"http://h.com/a b", "Malformed input to a URL function", ""},
      {" http://h.com", "Malformed input to a URL function", ""},
      {"http://h.com/\t", "Malformed input to a URL function", ""},
      {"h.com/path", "No scheme part in the URL", ""},
      {"1http://h.com", "No scheme part in the URL", ""},
      {"mailto:me@h.com", "Unsupported number of slashes following scheme", ""},
      {"http:////h.com", "Unsupported number of slashes following scheme", ""},
      {"http://", "No host part in the URL", ""},
      {"http://h.com:65536/", "Port number was not a decimal number between 0 and 65535", ""},
      {"http://a<b.com/", "Bad hostname", ""},
      {"http://[::1/", "Bad hostname", ""},
      {"file:///etc/hosts", "", ""},
      {"http://0x7f.1:8080/", "", "127.0.0.1"},
      {"wss://Chat.Example.COM/socket", "", "chat.example.com"},
  };
  for (const auto& c : cases) {
    auto r = parse_absolute_url(c.url);
    if (*c.error != '\0') {
      ASSERT_FALSE(r.ok()) << c.url;
      EXPECT_EQ(r.error(), c.error) << c.url;
    } else {
      ASSERT_TRUE(r.ok()) << c.url << ": " << r.error();
      EXPECT_EQ(r->host, c.host) << c.url;
    }
  }
}

TEST(OpenExternalTarget, RefusesEverythingButWebLinks) {
  testing::TempHome home;
  struct Case {
    const char* target;
    const char* error;
  } cases[] = {
      {"", "Target is required"},
      {" \t ", "Target is required"},
      {"file:///etc/passwd", "目标包含非法字符"},
      {"/etc/passwd", "目标包含非法字符"},
      {"~/Documents", "目标包含非法字符"},
      {"javascript:alert(1)", "目标包含非法字符"},
      {"mailto:a@b.c", "目标包含非法字符"},
      {"https://", "目标包含非法字符"},
      {"https://a.com/\"x", "目标包含非法字符"},
      {"https://a.com/'x", "目标包含非法字符"},
      {"https://a.com/\tx", "目标包含非法字符"},
      {"https://a.com/\nx", "目标包含非法字符"},
      {"https://a.com/\xC2\x85x", "目标包含非法字符"},
  };
  for (const auto& c : cases) {
    auto r = open_external_target(c.target);
    ASSERT_FALSE(r.ok()) << c.target;
    EXPECT_EQ(r.error(), c.error) << c.target;
  }
}

TEST(EncodeTarget, PercentEncodesOutsidePrintableAscii) {
  EXPECT_EQ(encode_target("https://a.com/x y"), "https://a.com/x%20y");
  EXPECT_EQ(encode_target("https://a.com/中"), "https://a.com/%E4%B8%AD");
  // A percent sign already present is left alone, so an encoded URL is not encoded twice.
  EXPECT_EQ(encode_target("https://a.com/%41?q=1&r=~"), "https://a.com/%41?q=1&r=~");
}

// A stand-in xdg-open on PATH records its arguments.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    bin_ = home_.root() / "bin";
    // The script records the argument count and the first argument, so a target split into several
    // words would show. It writes to a temporary name and then renames, so a waiting test cannot
    // read a half-written record.
    write_file(bin_ / "xdg-open",
               "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/opened.tmp\"\n"
               "mv \"$(dirname \"$0\")/opened.tmp\" \"$(dirname \"$0\")/opened\"\n");
    // Without the execute permission the PATH search would not run the script.
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  // The script runs as a separate process, so its record may appear after the call has returned.
  // Removing the record after reading makes the next call wait for a new one instead of seeing the
  // old.
  std::string wait_opened() {
    (void)testing::eventually([&] { return fs::exists(bin_ / "opened"); });
    std::string text = read_file(bin_ / "opened");
    fs::remove(bin_ / "opened");
    return text;
  }

  testing::TempHome home_;
  fs::path bin_;
  std::string saved_path_;
};

TEST_F(OpenerTest, LinkTrimmedAndEncodedAsOneArgument) {
  ASSERT_TRUE(open_external_target("  https://example.com/a b?q=中  ").ok());
  EXPECT_EQ(wait_opened(), "1\nhttps://example.com/a%20b?q=%E4%B8%AD\n");
}

TEST_F(OpenerTest, FolderOfAFileEvenWhenItDoesNotExist) {
  // Both calls expect the same folder: the path ending in settings.json is cut back to its parent,
  // while the folder's own path is used as it is.
  const fs::path dir = home_.home() / ".claude";
  ASSERT_TRUE(open_folder((dir / "settings.json").string()).ok());
  EXPECT_EQ(wait_opened(), "1\n" + dir.string() + "\n");
  ASSERT_TRUE(open_folder(dir.string()).ok());
  EXPECT_EQ(wait_opened(), "1\n" + dir.string() + "\n");
}

TEST_F(OpenerTest, AFolderWithADotInItsNameIsOpenedItself) {
  const fs::path dir = home_.home() / ".config" / "com.lumenhold.desktop";
  // The folder must exist before the call, because its name ends in what could pass for a file
  // extension.
  fs::create_directories(dir);
  auto opened = open_folder(dir.string());
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, dir.string());
  EXPECT_EQ(wait_opened(), "1\n" + dir.string() + "\n");
}

// The opener's own failure (no display, no handler, none installed) is the
// answer; one still running a moment later has handed over and counts as
// opened.
TEST_F(OpenerTest, AFailingOrMissingOpenerIsReported) {
  struct Case {
    const char* what;
    const char* script;  // nullptr: no xdg-open at all
    std::optional<std::string> error;
  };
  // The script's exit code has to appear in the message, and a missing program is reported with
  // the system's error 2. The last script outlives the opener's short wait and so counts as
  // opened. It names /bin/sleep in full because PATH holds only the test's own folder.
  const std::vector<Case> cases = {
      {"no method for it", "#!/bin/sh\necho 'xdg-open: no method available' >&2\nexit 3\n",
       "xdg-open 未能打开（退出码 3） / xdg-open could not open it (exit code 3)"},
      {"the action failed", "#!/bin/sh\nexit 4\n",
       "xdg-open 未能打开（退出码 4） / xdg-open could not open it (exit code 4)"},
      {"none installed", nullptr,
       "无法启动 xdg-open / Could not start xdg-open: No such file or directory (os error 2)"},
      {"a browser it runs itself", "#!/bin/sh\nexec /bin/sleep 10\n", std::nullopt},
  };
  ::setenv("PATH", bin_.c_str(), 1);  // nothing of the machine's own
  for (const Case& c : cases) {
    // Clears the script of the round before, or SetUp's in the first round; a row without a script
    // then finds none.
    fs::remove(bin_ / "xdg-open");
    if (c.script) {
      write_file(bin_ / "xdg-open", c.script);
      fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    }
    const Status link = open_external_target("https://example.com/download");
    // Success becomes nullopt, so one comparison covers both outcomes.
    EXPECT_EQ(link.ok() ? std::nullopt : std::optional<std::string>(link.error()), c.error)
        << c.what;
    // Folders must report the same failure as links. Rows expected to succeed are skipped, as they
    // have no error to compare.
    if (c.error) {
      EXPECT_EQ(open_folder(home_.home().string()).error(), *c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace lumenhold::foundation
