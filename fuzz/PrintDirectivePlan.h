// Which argument slots a format's directives take, read the way the print
// engine reads them, so the fuzz target can hand each slot a value of the
// right kind: an integer, or a pointer into a valid buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

enum class SlotKind : uint8_t { Integer, Text8, Text16, Guid, Time };

// Kinds receives the kind of each slot in order. Returns the length of the
// longest start of Format whose directives take at most MaxSlots slots;
// CutDirective tells whether that start ends inside a directive ("abc%5").
size_t PlanSlots(const std::string &format, size_t maxSlots, std::vector<SlotKind> &kinds,
                 bool &cutDirective);

}  // namespace fuzz
