// File statements: module, import, extends, plug and the into-list.

#include <new>

#include "reader/parser.h"

namespace tdl {

namespace {

// Appends the module name just read to the module's references. Returns
// false when the reading of the file has ended.
bool keep_module_reference(ParseContext& ap_context, ModuleReferenceKind kind,
                           const char* ap_name) {
  if (!line_can_be_recorded(ap_context)) return false;
  const char* lp_name = keep_text(ap_context, ap_name);
  if (lp_name == nullptr) return false;
  // The name's own line and columns: a comment behind it may have moved
  // the line counter on.
  ModuleReference* lp_reference =
      new (std::nothrow) ModuleReference{lp_name,
                                         static_cast<std::int32_t>(ap_context.token_line),
                                         ap_context.token_column,
                                         ap_context.token_end_column,
                                         kind,
                                         nullptr};
  if (lp_reference == nullptr) {
    run_out_of_memory(ap_context);
    return false;
  }
  *ap_context.reference_tail = lp_reference;
  ap_context.reference_tail = &lp_reference->next;
  return true;
}

// Drops characters up to and including the next ';', or to the end of file.
void drop_through_semicolon(ParseContext& ap_context) { skip_through(ap_context, ';'); }

// import and extends: a module name and ';'. A name that passes the rule is
// kept on the module, where the resolution checks that some file defines it.
void parse_module_reference(ParseContext& ap_context, ModuleReferenceKind kind) {
  TokenText text;
  read_word(ap_context, text);
  if (!is_module_name(text)) {
    report(ap_context, SEVERITY_ERROR, DIAG_ILLEGAL_MODULE_NAME, "Illegal module name: %s", text);
  } else if (!keep_module_reference(ap_context, kind, text)) {
    return;
  }
  if (next_token(ap_context, text) != TK_SEMICOLON) {
    report(ap_context, SEVERITY_ERROR, DIAG_EXPECTED_SEMICOLON, "Expected ; after import name");
  }
  ap_context.parser_state = PS_STATEMENT;
}

}  // namespace

bool is_module_name(const char* ap_text) {
  if (!is_letter(ap_text[0])) return false;
  for (const char* p = ap_text + 1; *p != '\0'; ++p) {
    if (!in_class(*p, kPathChar)) return false;
  }
  return true;
}

// module name: no ';' follows; a later module statement renames the module.
void parse_module_statement(ParseContext& ap_context) {
  TokenText text;
  read_word(ap_context, text);
  if (is_module_name(text)) {
    const char* lp_name = ap_context.compiler_state->texts->copy(text);
    if (lp_name == nullptr) {
      report(ap_context, SEVERITY_ERROR, DIAG_OUT_OF_MEMORY, "Unable to allocate memory");
      end_reading(ap_context, PARSE_NO_MEMORY);
      return;
    }
    ap_context.module->name = lp_name;
  } else {
    report(ap_context, SEVERITY_ERROR, DIAG_ILLEGAL_MODULE_NAME, "Illegal module name: %s", text);
  }
  ap_context.parser_state = PS_STATEMENT;
}

void parse_import_statement(ParseContext& ap_context) {
  parse_module_reference(ap_context, REFERENCE_IMPORT);
}

void parse_extends_statement(ParseContext& ap_context) {
  parse_module_reference(ap_context, REFERENCE_EXTENDS);
}

// plug statements into targets ; -- only at a file's top level.
Plug* parse_plug_statement(ParseContext& ap_context) {
  if (ap_context.depth != 1) {
    report(ap_context, SEVERITY_ERROR, DIAG_PLUG_NOT_TOP_LEVEL, "Plug extensions not allowed within other constructs");
  }
  if (ap_context.plug_level != 0) {
    report(ap_context, SEVERITY_ERROR, DIAG_NESTED_PLUG, "Illegal nested plug extension");
  }
  Plug* lp_plug = new (std::nothrow) Plug{nullptr, nullptr, nullptr};
  if (lp_plug == nullptr) {
    run_out_of_memory(ap_context);
    return nullptr;
  }
  if (ap_context.current_plug == nullptr) {
    ap_context.module->plugs = lp_plug;
  } else {
    ap_context.current_plug->next = lp_plug;
  }
  ap_context.current_plug = lp_plug;
  return lp_plug;
}

// into target {, target} ; -- each target goes to the head of the plug's list.
void parse_into_list(ParseContext& ap_context) {
  TokenText text;
  for (;;) {
    read_word(ap_context, text);
    if (!is_letter(text[0])) {
      report(ap_context, SEVERITY_ERROR, DIAG_ILLEGAL_INTO_NAME, "Illegal name in 'into' list: %s", text);
      drop_through_semicolon(ap_context);
      return;
    }
    // Without a plug (a misplaced into, already reported) the targets are
    // read and checked but kept nowhere.
    if (ap_context.current_plug == nullptr) {
      // A plug of the text before this one would have taken them.
      ap_context.into_without_plug = 1;
    } else {
      if (!line_can_be_recorded(ap_context)) return;
      const char* lp_path = keep_text(ap_context, text);
      if (lp_path == nullptr) return;
      std::int32_t column = ap_context.token_line == ap_context.line ? ap_context.token_column : 0;
      PlugTarget* lp_target = new (std::nothrow)
          PlugTarget{lp_path, static_cast<std::int32_t>(ap_context.line), column, nullptr};
      if (lp_target == nullptr) {
        run_out_of_memory(ap_context);
        return;
      }
      lp_target->next = ap_context.current_plug->targets;
      ap_context.current_plug->targets = lp_target;
    }
    Token token = next_token(ap_context, text);
    if (token == TK_COMMA) continue;
    if (token == TK_SEMICOLON) return;
    report(ap_context, SEVERITY_ERROR, DIAG_ILLEGAL_INTO_SEPARATOR, "Illegal separator in 'into' list: %s", text);
    drop_through_semicolon(ap_context);
    return;
  }
}

}  // namespace tdl
