// The rules of the compatibility check: their stable names, what they are
// about (category) and which readers a change that breaks them leaves
// behind (direction).
#pragma once

#include <cstdint>

#include "model/diagnostics.h"

namespace tdl {

// Categories nest: table includes wire, source includes both.
enum CompatCategory : std::uint8_t {
  CATEGORY_WIRE = 0,    // a reader of the other version misreads a message
  CATEGORY_TABLE = 1,   // code that walks the table's rows by index breaks
  CATEGORY_SOURCE = 2,  // links, plug paths or generated names of other files break
};

// Backward: a new reader reads old messages. Forward: an old reader reads
// new messages. A bit set for each.
enum CompatDirection : std::uint8_t {
  DIRECTION_NONE = 0,  // table and source rules: no reader is involved
  DIRECTION_BACKWARD = 1,
  DIRECTION_FORWARD = 2,
  DIRECTION_BOTH = 3,
};

struct CompatRule {
  DiagnosticCode code;  // the rule's records carry it
  const char* name;     // shown in brackets: TAG_SAME
  CompatCategory category;
  CompatDirection breaks;
};

inline constexpr DiagnosticCode kFirstRule = DIAG_ROOT_SAME;
inline constexpr int kRuleCount = DIAG_CODE_COUNT - kFirstRule;

// ORDER RULE
inline constexpr CompatRule kRules[] = {
    {DIAG_ROOT_SAME, "ROOT_SAME", CATEGORY_WIRE, DIRECTION_BOTH},
    {DIAG_DEFINITION_NO_DELETE, "DEFINITION_NO_DELETE", CATEGORY_WIRE, DIRECTION_BOTH},
    {DIAG_BLOCK_KIND_SAME, "BLOCK_KIND_SAME", CATEGORY_WIRE, DIRECTION_BOTH},
    {DIAG_MEMBER_KIND_SAME, "MEMBER_KIND_SAME", CATEGORY_WIRE, DIRECTION_BOTH},
    {DIAG_UNTAGGED_COUNT_SAME, "UNTAGGED_COUNT_SAME", CATEGORY_WIRE, DIRECTION_BOTH},
    {DIAG_UNTAGGED_POSITION_SAME, "UNTAGGED_POSITION_SAME", CATEGORY_WIRE, DIRECTION_BOTH},
    {DIAG_TAG_SAME, "TAG_SAME", CATEGORY_WIRE, DIRECTION_BOTH},
    {DIAG_MEMBER_NO_DELETE, "MEMBER_NO_DELETE", CATEGORY_WIRE, DIRECTION_FORWARD},
    {DIAG_ALTERNATIVE_NO_DELETE, "ALTERNATIVE_NO_DELETE", CATEGORY_WIRE, DIRECTION_BACKWARD},
    {DIAG_ADDITION_OPTIONAL, "ADDITION_OPTIONAL", CATEGORY_WIRE, DIRECTION_BACKWARD},
    {DIAG_ADDITION_IN_VERSION_BRACKETS, "ADDITION_IN_VERSION_BRACKETS", CATEGORY_WIRE,
     DIRECTION_FORWARD},
    {DIAG_CARDINALITY_NOT_NARROWED, "CARDINALITY_NOT_NARROWED", CATEGORY_WIRE, DIRECTION_BACKWARD},
    {DIAG_CARDINALITY_NOT_WIDENED, "CARDINALITY_NOT_WIDENED", CATEGORY_WIRE, DIRECTION_FORWARD},
    {DIAG_RANGE_NOT_NARROWED, "RANGE_NOT_NARROWED", CATEGORY_WIRE, DIRECTION_BACKWARD},
    {DIAG_RANGE_NOT_WIDENED, "RANGE_NOT_WIDENED", CATEGORY_WIRE, DIRECTION_FORWARD},
    {DIAG_CONST_SAME, "CONST_SAME", CATEGORY_WIRE, DIRECTION_BOTH},
    {DIAG_MEMBER_ORDER_SAME, "MEMBER_ORDER_SAME", CATEGORY_TABLE, DIRECTION_NONE},
    {DIAG_BLOCK_ORDER_SAME, "BLOCK_ORDER_SAME", CATEGORY_TABLE, DIRECTION_NONE},
    {DIAG_TABLE_NAME_SAME, "TABLE_NAME_SAME", CATEGORY_TABLE, DIRECTION_NONE},
    {DIAG_MODULE_SAME, "MODULE_SAME", CATEGORY_SOURCE, DIRECTION_NONE},
    {DIAG_DEFINITION_NAME_SAME, "DEFINITION_NAME_SAME", CATEGORY_SOURCE, DIRECTION_NONE},
    {DIAG_MEMBER_NAME_SAME, "MEMBER_NAME_SAME", CATEGORY_SOURCE, DIRECTION_NONE},
};
static_assert(sizeof kRules / sizeof kRules[0] == kRuleCount, "every rule code has its rule");

constexpr bool rules_in_code_order() {
  for (int i = 0; i < kRuleCount; ++i) {
    if (kRules[i].code != kFirstRule + i) return false;
  }
  return true;
}
static_assert(rules_in_code_order(), "a rule stands at its code's place");

inline const CompatRule& rule_of(DiagnosticCode code) { return kRules[code - kFirstRule]; }

// What a check looks for: -m and -c.
struct CompatOptions {
  CompatDirection mode = DIRECTION_BOTH;
  CompatCategory category = CATEGORY_WIRE;
};

// Whether a rule's findings are shown: its category lies within the chosen
// one, and it breaks a chosen direction (rules without a direction are
// chosen by their category alone).
inline bool rule_chosen(const CompatRule& ap_rule, const CompatOptions& ap_options) {
  if (ap_rule.category > ap_options.category) return false;
  return ap_rule.breaks == DIRECTION_NONE || (ap_rule.breaks & ap_options.mode) != 0;
}

}  // namespace tdl
