/*
 * Range-checks whole numbers for the record tables, leaving faults on the reader, and turns
 * array-form records into objects, returning a length fault to the caller instead.
 */
#include "foundation/record_mapping.h"

namespace lumenhold::foundation::internal {

std::uint64_t unsigned_member(RecordReader& r, const OrderedJson* v, std::uint64_t max,
                              std::uint64_t fallback, std::string_view expectation) {
  if (!v) return fallback;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= max) return v->get<std::uint64_t>();
  // Also true for unsigned values, so with max 65535 both 70000 and -1 land here, while 1.5 or
  // null is a type fault.
  if (v->is_number_integer()) {
    r.fail("invalid value: integer `" + v->dump() + "`, expected " + std::string(expectation));
  } else {
    r.fail_type(*v, expectation);
  }
  return fallback;
}

Result<OrderedJson> object_from_array(const OrderedJson& values,
                                      const std::vector<const char*>& names,
                                      std::string_view expectation) {
  // Members with defaults count too; equal sizes also keep values[i] below in range.
  if (values.size() != names.size()) {
    return Err("invalid length " + std::to_string(values.size()) + ", expected " +
               std::string(expectation) + " with " + std::to_string(names.size()) + " elements");
  }
  OrderedJson out = OrderedJson::object();
  for (std::size_t i = 0; i < names.size(); ++i) out[names[i]] = values[i];
  return out;
}

}  // namespace lumenhold::foundation::internal
