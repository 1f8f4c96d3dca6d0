#pragma once
// Names a template reads before it assigns them, computed the way Jinja's
// meta.find_undeclared_variables does: per frame symbol tables, where a name
// stored in only some branches of an `if` still counts as read from outside.

#include <string>
#include <vector>

#include "ast.h"

namespace vantrel::engine::detail {

std::vector<std::string> undeclared_names(Body body);

}  // namespace vantrel::engine::detail
