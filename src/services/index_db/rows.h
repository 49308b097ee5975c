// Small helpers shared by the query modules: reading every row of a
// statement through a row mapper, and reading one integer result.
#pragma once

#include <cstdint>
#include <vector>

#include "error/app_error.h"
#include "services/index_db/sqlite.h"

namespace vellora {

// Steps `st` to the end, mapping each row; the first failure ends the read
// and no partial list is returned.
template <typename Map>
auto collect_rows(Statement& st, Map map) -> Result<std::vector<typename decltype(map(st))::value_type>> {
  std::vector<typename decltype(map(st))::value_type> out;
  while (true) {
    auto row = st.step();
    if (!row) return fail(row.error());
    if (!*row) return out;
    auto item = map(st);
    if (!item) return fail(item.error());
    out.push_back(std::move(*item));
  }
}

// The integer in column 0 of the first row (a COUNT(*) and the like).
inline Result<std::int64_t> single_integer(Statement& st) {
  auto row = st.step();
  if (!row) return fail(row.error());
  if (!*row) return fail(error_sqlite_no_row());
  return st.integer(0);
}

}  // namespace vellora
