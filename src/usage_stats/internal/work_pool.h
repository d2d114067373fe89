// The scan's threads: work split into parts that run on threads kept from call
// to call, since starting and joining a handful of threads costs about a
// millisecond here and a cold scan splits its work a dozen times.
#pragma once

#include <cstddef>
#include <functional>

namespace lumenhold::usage_stats::internal {

// The CPUs this process may run on (its affinity mask), at least 1.
std::size_t usable_cpu_count();

// Parts for `items` at about `per_part` items each: 1 to usable_cpu_count().
std::size_t part_count(std::size_t items, std::size_t per_part);

// Runs fn(k) for every k in [0, parts) and returns when all have run. The
// caller's thread takes parts too; the others run on kept threads, or on
// threads of their own while the kept ones are busy with another call (a
// concurrent scan, or a part that splits its own work). fn must not throw.
void run_parts(std::size_t parts, const std::function<void(std::size_t)>& fn);

}  // namespace lumenhold::usage_stats::internal
