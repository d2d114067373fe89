// The members of an argument view, without naming them: how many there are
// and where each one sits. The command table test uses this to see that a
// row's parameters fill every member of the views its adapter reads.
//
// A view is a plain aggregate of the types a parameter can fill (texts,
// flags, numbers, text lists, JSON, record aggregates, and optionals of
// them). A view of any other shape fails to compile here, which is the point:
// an uncounted member could be read without any row filling it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/json.h"

namespace lumenhold::commands::internal {

// Stands in for one member initializer. It converts to every type a
// parameter fills except optionals, which take it through their own
// converting constructor; allowing both would make each optional ambiguous
// and stop the count early.
template <class T>
concept FilledType =
    std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::uint16_t> ||
    std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> ||
    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::vector<std::string>> ||
    std::is_same_v<T, foundation::OrderedJson> || std::is_aggregate_v<T>;

struct AnyMember {
  template <class T>
  requires FilledType<T>
  operator T() const;  // NOLINT: only named in unevaluated contexts
};

template <class View, class... Filled>
consteval std::size_t count_members() {
  if constexpr (requires { View{Filled{}..., AnyMember{}}; }) {
    return count_members<View, Filled..., AnyMember>();
  } else {
    return sizeof...(Filled);
  }
}

inline constexpr std::size_t kMaxViewMembers = 12;

// Calls `f` with a reference to every member of `v`, in declaration order.
// The structured binding checks the count: a wrong one does not compile.
template <class View, class F>
void for_each_member(const View& v, F&& f) {
  constexpr std::size_t n = count_members<View>();
  static_assert(n <= kMaxViewMembers, "an argument view has at most twelve members");
  if constexpr (n == 0) {
    (void)v;
    (void)f;
  } else if constexpr (n == 1) {
    const auto& [a] = v;
    f(a);
  } else if constexpr (n == 2) {
    const auto& [a, b] = v;
    f(a), f(b);
  } else if constexpr (n == 3) {
    const auto& [a, b, c] = v;
    f(a), f(b), f(c);
  } else if constexpr (n == 4) {
    const auto& [a, b, c, d] = v;
    f(a), f(b), f(c), f(d);
  } else if constexpr (n == 5) {
    const auto& [a, b, c, d, e] = v;
    f(a), f(b), f(c), f(d), f(e);
  } else if constexpr (n == 6) {
    const auto& [a, b, c, d, e, g] = v;
    f(a), f(b), f(c), f(d), f(e), f(g);
  } else if constexpr (n == 7) {
    const auto& [a, b, c, d, e, g, h] = v;
    f(a), f(b), f(c), f(d), f(e), f(g), f(h);
  } else if constexpr (n == 8) {
    const auto& [a, b, c, d, e, g, h, i] = v;
    f(a), f(b), f(c), f(d), f(e), f(g), f(h), f(i);
  } else if constexpr (n == 9) {
    const auto& [a, b, c, d, e, g, h, i, j] = v;
    f(a), f(b), f(c), f(d), f(e), f(g), f(h), f(i), f(j);
  } else if constexpr (n == 10) {
    const auto& [a, b, c, d, e, g, h, i, j, k] = v;
    f(a), f(b), f(c), f(d), f(e), f(g), f(h), f(i), f(j), f(k);
  } else if constexpr (n == 11) {
    const auto& [a, b, c, d, e, g, h, i, j, k, l] = v;
    f(a), f(b), f(c), f(d), f(e), f(g), f(h), f(i), f(j), f(k), f(l);
  } else {
    const auto& [a, b, c, d, e, g, h, i, j, k, l, m] = v;
    f(a), f(b), f(c), f(d), f(e), f(g), f(h), f(i), f(j), f(k), f(l), f(m);
  }
}

template <class View>
const View& sample_view() {
  static const View view{};
  return view;
}

inline std::size_t offset_in(const void* whole, const void* part) {
  return static_cast<std::size_t>(static_cast<const char*>(part) - static_cast<const char*>(whole));
}

// The offset of every member of View, in declaration order.
template <class View>
std::vector<std::size_t> member_offsets() {
  const View& v = sample_view<View>();
  std::vector<std::size_t> out;
  for_each_member(v, [&](const auto& member) { out.push_back(offset_in(&v, &member)); });
  return out;
}

// The offset of one member, named by its member pointer.
template <auto Member, class View>
std::size_t offset_of() {
  const View& v = sample_view<View>();
  return offset_in(&v, &(v.*Member));
}

// A distinct address for each view type.
template <class View>
inline constexpr char kViewTag = 0;

}  // namespace lumenhold::commands::internal
