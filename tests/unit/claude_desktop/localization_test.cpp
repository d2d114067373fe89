// The localisation run: its pure pieces, and a run of a fake `pwsh`.
#include <gtest/gtest.h>

#include <cstdlib>

#include "claude_desktop/localization.h"
#include "foundation/data_dir.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"
#include "unit/support/write_limit.h"

namespace lumenhold::claude_desktop {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Trimming and lower-casing come before the match, so the answer is the plain word. The
// ideographic space U+3000 counts as a blank at the ends; a blank inside is refused, and U+0127
// does not fold to h.
TEST(LocalizationPieces, ActionsAreTrimmedAndLowered) {
  struct Case {
    std::string in;
    std::string out;  // empty: refused
  };
  for (const Case& c :
       {Case{" PATCH ", "patch"}, Case{"\u3000Status\n", "status"}, Case{"restore", "restore"},
        Case{"fix", ""}, Case{"re store", ""}, Case{"patc\u0127", ""}, Case{"", ""}}) {
    auto r = validate_localization_action(c.in);
    if (c.out.empty()) {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error(), "汉化操作只允许 status、patch 或 restore");
    } else {
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(*r, c.out);
    }
  }
}

TEST(LocalizationPieces, QuotingDoublesEverySingleQuotePowerShellKnows) {
  EXPECT_EQ(powershell_single_quote("a'b"), "'a''b'");
  // PowerShell takes U+2018, U+2019, U+201A and U+201B for single quotes too, so each is doubled
  // or it would end the string early. U+201C is a double quote and passes through once.
  EXPECT_EQ(powershell_single_quote("x\u2019y\u2018\u201a\u201bz\u201c"),
            "'x\u2019\u2019y\u2018\u2018\u201a\u201a\u201b\u201bz\u201c'");
  EXPECT_EQ(powershell_single_quote(""), "''");

  const auto quoted = quote_localisation_args(localization_script_args("patch"),
                                              fs::path("/d/it's/O\u2019Neil/s.ps1"));
  ASSERT_EQ(quoted.size(), 10u);
  // Index 4 is the script path, behind -NoProfile, -ExecutionPolicy, Bypass and -File; index 6 is
  // the action, behind -Action.
  EXPECT_EQ(quoted[4], "'/d/it''s/O\u2019\u2019Neil/s.ps1'");
  EXPECT_EQ(quoted[6], "'patch'");
  const std::string text = localization_command_text(quoted, "/t/a'.out", "/t/b.err");
  // The arguments go in as they are, since quoting them again would turn it''s into it''''s. The
  // two output paths arrive raw and are quoted on the way in.
  EXPECT_EQ(text.rfind("$p = Start-Process -FilePath 'powershell.exe' -ArgumentList "
                       "'-NoProfile','-ExecutionPolicy','Bypass','-File','/d/it''s/",
                       0),
            0u);
  EXPECT_NE(text.find("-RedirectStandardOutput '/t/a''.out' -RedirectStandardError '/t/b.err';"),
            std::string::npos);
  EXPECT_NE(text.find("Remove-Item -LiteralPath '/t/a''.out','/t/b.err' -Force"),
            std::string::npos);
  // The exit must stand last: it passes on the child's code, and a removal placed after it would
  // not run.
  EXPECT_TRUE(text.ends_with("; exit $p.ExitCode")) << text;
}

TEST(LocalizationPieces, RedactionTable) {
  // An unbroken run of forty is redacted. Split by a dot, 20 + 1 + 19 = 40 characters again, it
  // stays, as does a run of 31.
  const std::string forty(40, 'a');
  struct Case {
    std::string in;
    std::string out;
  };
  // Bearer and sk- match in either letter case, but sk- must start a word. Blanks, line breaks and
  // U+00A0 shrink to one space and the ends are trimmed, so text of blanks alone comes out empty.
  for (const Case& c : {
           Case{"Authorization: Bearer abc next", "Authorization: Bearer [REDACTED] next"},
           Case{"BEARER x", "BEARER [REDACTED]"},
           Case{"sk-1 SK-abc xsk-abc", "[REDACTED] [REDACTED] xsk-abc"},
           Case{"enc:v1:AAAA enc:v1", "[REDACTED] enc:v1"},
           Case{forty, "[REDACTED]"},
           Case{forty.substr(0, 20) + "." + forty.substr(0, 19),
                forty.substr(0, 20) + "." + forty.substr(0, 19)},
           Case{std::string(31, 'b'), std::string(31, 'b')},
           Case{"  line one\n\tline\u00a0two  \n", "line one line two"},
           Case{"", ""},
           Case{" \n ", ""},
       }) {
    EXPECT_EQ(redact_localization_output(c.in), c.out) << c.in;
  }
}

TEST(LocalizationPieces, ExitCodesAreSigned) {
  EXPECT_EQ(signed_exit_code(0), 0);
  EXPECT_EQ(signed_exit_code(3), 3);
  // The 32 bits are read as two's complement: 3221225477 - 4294967296 = -1073741819.
  EXPECT_EQ(signed_exit_code(0xC0000005u), -1073741819);
}

class LocalizationRun : public ::testing::Test {
 protected:
  LocalizationRun() {
    foundation::reset_data_dir_for_tests();
    pack_ = home_.root() / "res" / "it's O\u2019Neil";
    write_file(pack_ / kLocalizationPackName / kLocalizationScript, "script v1");
    write_file(pack_ / kLocalizationPackName / "translation_memory.json", "{}");
    write_file(pack_ / kLocalizationPackName / "version.json", "{\"v\":1}");
    write_file(pack_ / kLocalizationPackName / "LICENSE", "MIT");
    const fs::path bin = home_.root() / "bin";
    // The fake writes its arguments, one per line, to a file named after itself, pwsh.args. It
    // then prints a line to stdout and one to stderr, both with something to redact, and exit code
    // 3 marks the run as failed.
    write_file(bin / "pwsh",
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
               "echo \"patched Bearer secret-value\"\n"
               "echo \"sk-live-123 done\" >&2\n"
               "exit 3\n");
    fs::permissions(bin / "pwsh", fs::perms::owner_all);
    // bin goes in front so that the fake is found before an installed pwsh.
    path_env_.emplace("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
    resources_.emplace("LUMENHOLD_RESOURCE_DIR", pack_.c_str());
  }
  fs::path project() const { return home_.data_dir() / kLocalizationPackName; }

  // home_ comes first because the other members hold paths below it. Members are destroyed in
  // reverse order, so the two overrides end before the temporary home does.
  testing::TempHome home_;
  fs::path pack_;
  std::optional<testing::ScopedEnv> path_env_;
  std::optional<testing::ScopedEnv> resources_;
};

TEST_F(LocalizationRun, RunsTheCopiedScriptThroughPwshWithTheTenArguments) {
  auto r = run_claude_desktop_localization(" PATCH ");
  ASSERT_TRUE(r.ok()) << r.error();
  const fs::path script = project() / kLocalizationScript;
  // A non-zero exit code is no error of the call: the result is ok and success turns false. The
  // stdout line comes before the stderr line, and the line break between them becomes one space.
  EXPECT_EQ(r->dump(), foundation::Json({{"action", "patch"},
                                         {"exitCode", 3},
                                         {"output", "patched Bearer [REDACTED] [REDACTED] done"},
                                         {"projectPath", project().string()},
                                         {"success", false}})
                           .dump());
  EXPECT_EQ(read_file(home_.root() / "bin/pwsh.args"),
            "-NoProfile\n-ExecutionPolicy\nBypass\n-File\n" + script.string() +
                "\n-Action\npatch\n-Yes\n-SkipUpdateCheck\n-NoElevate\n");

  // A second run overwrites the script only.
  write_file(project() / "translation_memory.json", "edited");
  write_file(pack_ / kLocalizationPackName / kLocalizationScript, "script v2");
  ASSERT_TRUE(run_claude_desktop_localization("status").ok());
  EXPECT_EQ(read_file(script), "script v2");
  EXPECT_EQ(read_file(project() / "translation_memory.json"), "edited");
}

TEST_F(LocalizationRun, RefusalsBeforeAnythingIsCopiedAndMissingPieces) {
  auto r = run_claude_desktop_localization("fix");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "汉化操作只允许 status、patch 或 restore");
  EXPECT_FALSE(fs::exists(project()));

  // A version.json already in the project folder does not make up for one absent from the pack;
  // the message names the path in the pack.
  fs::remove(pack_ / kLocalizationPackName / "version.json");
  write_file(project() / "version.json", "{}");
  r = run_claude_desktop_localization("status");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "汉化资源缺失: " + (pack_ / kLocalizationPackName / "version.json").string());

  write_file(pack_ / kLocalizationPackName / "version.json", "{}");
  // The pack is whole again, so the run gets as far as starting the script. PATH now names just a
  // folder that was not made, and no pwsh can be found.
  path_env_.emplace("PATH", (home_.root() / "nowhere").c_str());
  r = run_claude_desktop_localization("status");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("启动汉化脚本失败: ", 0), 0u) << r.error();
}

// A disk that fills while the script is copied: the copy made before stays
// whole for pwsh, and the answer names the file.
TEST_F(LocalizationRun, AScriptThatCannotBeCopiedLeavesTheOldOneWhole) {
  ASSERT_TRUE(run_claude_desktop_localization("status").ok());
  const fs::path script = project() / kLocalizationScript;
  write_file(pack_ / kLocalizationPackName / kLocalizationScript, std::string(64 * 1024, 'x'));
  Result<foundation::Json> r = Err(std::string());
  {
    // The new script has 64 KiB and writing stops at 16 KiB, so the copy fails partway. The block
    // ends the limit before the checks below.
    testing::ScopedWriteLimit full(16 * 1024);
    r = run_claude_desktop_localization("status");
  }
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "初始化汉化资源失败: 写入 " + script.string() +
                           " 失败: 写入临时文件失败: File too large (os error 27)");
  // The bytes went to a temporary file first, so the write failed before the old script was
  // touched.
  EXPECT_EQ(read_file(script), "script v1");
}

}  // namespace
}  // namespace lumenhold::claude_desktop
