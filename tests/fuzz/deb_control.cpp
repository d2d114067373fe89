// The package reader of the updater: whatever the bytes, it returns, and
// its error is short text; an answer does not change with what follows the
// bytes it read; and a package made with the fields it read gives them back.
// Each input is read as a whole file, and as the control member (gzipped and
// plain) of a package whose other parts are sound.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "unit/updates/deb_builder.h"
#include "updates/deb_package.h"

using namespace lumenhold::updates;

namespace {

std::string answer(const lumenhold::Result<DebControl>& r) {
  return r ? "ok " + r->package + "\n" + r->version + "\n" + r->architecture : r.error();
}

void check(std::string_view bytes) {
  const auto r = read_deb_control(bytes);
  if (!r) {
    FUZZ_CHECK(r.error().size() < 200, "an error text longer than its words and quote");
    return;
  }
  FUZZ_CHECK(!r->package.empty() && !r->version.empty(), "an answer without its fields");
  for (const std::string* field : {&r->package, &r->version, &r->architecture}) {
    FUZZ_CHECK(field->find('\n') == std::string::npos, "a field with a line break");
  }
  if (bytes.size() < kDebHeadLimit) {
    const std::string longer = std::string(bytes) + "!<arch>\ncontrol.tar.gz/ 0 0 0 0 9 `\n";
    FUZZ_CHECK(answer(read_deb_control(longer)) == answer(r),
               "bytes after the control member changed the answer");
  }
  // The fields, written into a package of their own, read back.
  testing::DebParts parts;
  parts.control = "Package: " + r->package + "\nVersion: " + r->version + "\n";
  if (!r->architecture.empty()) parts.control += "Architecture: " + r->architecture + "\n";
  const auto again = read_deb_control(testing::make_deb(parts));
  FUZZ_CHECK(again && *again == *r, "a package of the fields read reads otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input);
  const std::string sound = "!<arch>\n" + testing::ar_member("debian-binary", "2.0\n");
  check(sound + testing::ar_member("control.tar", input));
  check(sound + testing::ar_member("control.tar.gz", input));
  return 0;
}
