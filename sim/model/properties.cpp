// Properties, their parameters and grids: the behaviour the wrappers and the
// page driver share.
#include "model/properties.h"

#include <algorithm>

#include "model/objects.h"

namespace sim {

std::shared_ptr<ParameterObj> PropertyObj::Find(const std::wstring& scriptName) const {
  const auto found = byName_.find(scriptName);
  return found == byName_.end() ? nullptr : parameters[found->second];
}

void PropertyObj::Add(std::shared_ptr<ParameterObj> parameter) {
  // An earlier parameter of the name keeps it, as a scan in order finds it.
  byName_.emplace(parameter->name, parameters.size());
  parameters.push_back(std::move(parameter));
}

void PropertyObj::Reindex() {
  byName_.clear();
  for (size_t i = 0; i < parameters.size(); ++i) byName_.emplace(parameters[i]->name, i);
}

void GridDataObj::Resize(long newColumns, long newRows) {
  // A negative size counts as zero; cast to size_t unclamped, it would become a huge allocation.
  newColumns = std::max(0L, newColumns);
  newRows = std::max(0L, newRows);
  // Cells keep their place (column, row); new cells start empty.
  std::vector<XSI::CValue> resized(static_cast<size_t>(newColumns) * static_cast<size_t>(newRows));
  const long keepColumns = std::min(columns, newColumns);
  const long keepRows = std::min(rows, newRows);
  // Cells lie row by row, so a new width shifts their indexes: going from 2 to 3 columns, column 1
  // of row 1 moves from index 3 to 4.
  for (long row = 0; row < keepRows; ++row)
    for (long column = 0; column < keepColumns; ++column)
      resized[static_cast<size_t>(row * newColumns + column)] =
          std::move(cells[static_cast<size_t>(row * columns + column)]);
  cells = std::move(resized);
  columnLabels.resize(static_cast<size_t>(newColumns));
  rowLabels.resize(static_cast<size_t>(newRows));
  // Updated last, because the copy above still needs the old width to find each cell.
  columns = newColumns;
  rows = newRows;
}

XSI::CValue ConvertToType(const XSI::CValue& value, XSI::CValue::DataType type) {
  switch (type) {
    case XSI::CValue::siString:
      return XSI::CValue(value.GetAsText());
    case XSI::CValue::siBool:
      return XSI::CValue(static_cast<bool>(value));
    case XSI::CValue::siInt4:
      return XSI::CValue(static_cast<int>(value));
    case XSI::CValue::siDouble:
      return XSI::CValue(static_cast<double>(value));
    default:
      return value;
  }
}

}  // namespace sim
