/*
 * Turns a record written as a bare array into an object by pairing values with names by position,
 * so record_from_json goes on with one form.
 */
#include "profiles/record_mapping.h"

namespace lumenhold::profiles::internal {

Result<foundation::OrderedJson> object_from_array(const foundation::OrderedJson& values,
                                                  const std::vector<const char*>& names,
                                                  std::string_view expectation) {
  // Checked first, because the loop below indexes `values` by the count of names.
  if (values.size() != names.size()) {
    return Err("invalid length " + std::to_string(values.size()) + ", expected " +
               std::string(expectation) + " with " + std::to_string(names.size()) + " elements");
  }
  foundation::OrderedJson out = foundation::OrderedJson::object();
  for (std::size_t i = 0; i < names.size(); ++i) out[names[i]] = values[i];
  return out;
}

}  // namespace lumenhold::profiles::internal
