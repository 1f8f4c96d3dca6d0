#pragma once
// Makers and extractors of the small value classes that cross the module boundary.

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/library/check.h"
#include "vantrel/library/derive.h"
#include "vantrel/library/prompt.h"

namespace vantrel::python {

PyObject* make_finding(const library::Finding& finding);

// New RenderResult / Message / CheckReport instances (null with an exception set).
PyObject* make_render_result(library::RenderResult&& result);
PyObject* make_message(std::string_view role, std::string&& text);
PyObject* make_check_report(const library::CheckReport& report);

// The kernel configuration held by a GuardConfig instance, or nullopt when `obj` is
// not a GuardConfig (no exception set; the caller decides what that means).
std::optional<library::GuardConfig> guard_config_of(PyObject* obj);

// The strategy held by a MergeStrategy member; nullopt with the parameter's
// TypeError (and its note) set when `obj` is not a member.
std::optional<library::MergeStrategy> merge_strategy_of(PyObject* obj, const char* param);

}  // namespace vantrel::python
