// Checks of the resolved definitions for mistakes that the reader cannot see
// and that break the wire silently: two members of one block with one tag or
// one name, two definitions of one module with one name, value ranges with
// no value in them, and imports of modules that no file of the run defines.
//
// Member lists are shared (links, grafted copies), but each is owned by
// exactly one element: the structure or union whose member block built it,
// in a module's definitions or in a plug body. Walking only into the lists
// that elements own visits every list once, with its owner's name, and the
// lists already hold the copies grafted into them; a copy is compared like
// any member and not walked into. Ownership is a tree, so the walk ends.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "model/parallel.h"
#include "resolution/passes.h"

namespace tdl {

namespace {

// Lists up to this length are compared pair by pair, on keys made of the
// first two bytes of their names and tags, which costs less than hashing
// whole texts for the short lists real schemas hold; longer ones go through
// the keyed indexes, so that no list costs more than its length.
constexpr std::size_t kPairwiseLength = 16;

// The first two bytes of a text, 0 for the empty text (an untagged member).
inline std::uint32_t prefix_key(const char* ap_text) {
  auto first = static_cast<unsigned char>(ap_text[0]);
  if (first == 0) return 0;
  return first | std::uint32_t{static_cast<unsigned char>(ap_text[1])} << 8;
}

// A member's keys: its name's prefix key, and its tag's above it.
inline std::uint32_t member_keys(const Element& ap_element) {
  std::uint32_t name = prefix_key(ap_element.name);
  // Without an as clause the tag is the name's very text.
  std::uint32_t tag = ap_element.tag == ap_element.name ? name : prefix_key(ap_element.tag);
  return name | tag << 16;
}

// Whether either 16-bit half of x is zero: two members whose keys differ by
// x may have equal names or equal tags. Without branches, so that the pairs
// go by quickly.
inline bool half_zero(std::uint32_t x) { return ((x - 0x00010001u) & ~x & 0x80008000u) != 0; }

// A bound of a value range: a magnitude and a sign.
inline std::int64_t signed_bound(std::uint32_t magnitude, bool negative) {
  return negative ? -std::int64_t{magnitude} : std::int64_t{magnitude};
}

// What the walk does at a member of a list, in list order: a member's own
// problems first, then its members.
enum EventKind : std::uint8_t {
  EVENT_TAG,      // repeats the tag of `first`
  EVENT_NAME,     // repeats the name of `first`
  EVENT_RANGE,    // a reversed value range
  EVENT_MEMBERS,  // owns a member list: walk it
};

struct Event {
  Element* element;
  const Element* first;
  EventKind kind;
};

// Whether an element's value range has its lower bound above its upper, as
// written there: a range that a link took from its target, or a copy from
// its plug element, is reported where it is written.
bool has_reversed_range(const Element& ap_element) {
  if (!ap_element.constrained || ap_element.linked || ap_element.is_copy) return false;
  return signed_bound(ap_element.min, ap_element.min_negative) >
         signed_bound(ap_element.max, ap_element.max_negative);
}

// Whether the walk goes into an element's members: only where it owns them
// (an element with members and a link took them with the link).
inline bool owns_members(const Element& ap_element) {
  return ap_element.children != nullptr && !ap_element.is_copy && !ap_element.linked;
}

// Reads a member list once and appends what the walk has to do there: the
// members that repeat an earlier member's tag or name (tags of untagged
// members are not compared), reversed ranges and member lists to walk, in
// time linear in the list's length whatever its texts. The indexes serve
// list after list.
class ListScan {
 public:
  void scan(Element* ap_list, std::vector<Event>& ap_events) {
    Element* members[kPairwiseLength];
    std::uint32_t keys[kPairwiseLength];
    std::size_t length = 0;
    for (Element* e = ap_list; e != nullptr; e = e->next) {
      if (length == kPairwiseLength) {
        scan_indexed(ap_list, ap_events);
        return;
      }
      members[length] = e;
      keys[length++] = member_keys(*e);
    }
    for (std::size_t i = 0; i < length; ++i) {
      Element* e = members[i];
      bool candidate = false;
      for (std::size_t j = 0; j < i; ++j) candidate |= half_zero(keys[i] ^ keys[j]);
      if (candidate) {
        const Element* lp_tag_first = nullptr;
        const Element* lp_name_first = nullptr;
        for (std::size_t j = 0; j < i; ++j) {
          std::uint32_t differ = keys[i] ^ keys[j];
          const Element* f = members[j];
          if (lp_tag_first == nullptr && (differ >> 16) == 0 && e->tag[0] != '\0' &&
              std::strcmp(e->tag, f->tag) == 0) {
            lp_tag_first = f;
          }
          if (lp_name_first == nullptr && (differ & 0xFFFF) == 0 &&
              std::strcmp(e->name, f->name) == 0) {
            lp_name_first = f;
          }
        }
        add_repeats(ap_events, e, lp_tag_first, lp_name_first);
      }
      add_own(ap_events, e);
    }
  }

 private:
  void scan_indexed(Element* ap_list, std::vector<Event>& ap_events) {
    std::size_t length = 0;
    for (const Element* e = ap_list; e != nullptr; e = e->next) ++length;
    tags_.clear(length);
    names_.clear(length);
    for (Element* e = ap_list; e != nullptr; e = e->next) {
      const Element* lp_tag_first = e->tag[0] != '\0' ? tags_.first_or_add(e) : nullptr;
      add_repeats(ap_events, e, lp_tag_first, names_.first_or_add(e));
      add_own(ap_events, e);
    }
  }

  static void add_repeats(std::vector<Event>& ap_events, Element* ap_element,
                          const Element* ap_tag_first, const Element* ap_name_first) {
    if (ap_tag_first != nullptr) ap_events.push_back({ap_element, ap_tag_first, EVENT_TAG});
    if (ap_name_first != nullptr) ap_events.push_back({ap_element, ap_name_first, EVENT_NAME});
  }

  static void add_own(std::vector<Event>& ap_events, Element* ap_element) {
    if (has_reversed_range(*ap_element)) ap_events.push_back({ap_element, nullptr, EVENT_RANGE});
    if (owns_members(*ap_element)) ap_events.push_back({ap_element, nullptr, EVENT_MEMBERS});
  }

  TagIndex tags_;
  NameIndex names_;
};

// A member list being walked: its owner and its events, events[begin, end).
struct Frame {
  const Element* owner;
  std::size_t begin;
  std::size_t next;
  std::size_t end;
};

class Checker {
 public:
  Checker(const Resolver& ap_resolver, CompilerState& ap_out)
      : resolver_(ap_resolver), state_(ap_out) {}

  void check_module(const Module& ap_module, const Element* ap_end) {
    check_references(ap_module);
    begin_names(ap_module);
    for (Element* e = ap_module.elements; e != nullptr && e != ap_end; e = e->next) {
      check_definition_name(*e);
      check_own(*e);
    }
    // Plug bodies are compared in the lists they are grafted into.
    for (const Plug* lp_plug = ap_module.plugs; lp_plug != nullptr; lp_plug = lp_plug->next) {
      for (Element* e = lp_plug->elements; e != nullptr; e = e->next) check_own(*e);
    }
  }

  void check_references(const Module& ap_module) {
    for (const ModuleReference* r = ap_module.references; r != nullptr; r = r->next) {
      if (resolver_.modules.find(r->name) != nullptr) continue;
      diagnose(state_, SEVERITY_WARNING, FORM_LINE, DIAG_UNKNOWN_MODULE, false,
               SourcePlace{ap_module.path, r->line, r->column, r->end_column},
               "Unknown module -%s- in %s statement; no file of the run defines it", r->name,
               r->kind == REFERENCE_IMPORT ? "import" : "extends");
    }
  }

  // The definition names of a module are checked in list order from here.
  void begin_names(const Module& ap_module) {
    auto repeated = resolver_.repeated_names.find(&ap_module);
    names_ = repeated != resolver_.repeated_names.end() ? &repeated->second : nullptr;
    next_name_ = 0;
  }

  // Links find the first definition of a name; the resolver noted the
  // definitions that it hides as it indexed them, in list order.
  void check_definition_name(const Element& ap_definition) {
    if (names_ == nullptr || next_name_ == names_->size()) return;
    const Resolver::Repeat& repeat = (*names_)[next_name_];
    if (repeat.element != &ap_definition) return;
    ++next_name_;
    diagnose(state_, SEVERITY_WARNING, FORM_LINE, DIAG_DUPLICATE_DEFINITION, false,
             place_of(state_, ap_definition),
             "Duplicate definition name -%s-, first defined on line %d; links reach the first",
             ap_definition.name, repeat.first->line);
  }

  // An element's own range, then its members. What it finds depends on the
  // element's tree alone.
  void check_own(Element& ap_element) {
    if (has_reversed_range(ap_element)) report_range(ap_element);
    if (owns_members(ap_element)) walk_members(ap_element);
  }

 private:
  // Depth first in the order written: a member's own problems, then its
  // members, then the next member.
  void walk_members(const Element& ap_owner) {
    enter(ap_owner);
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.next == frame.end) {
        events_.resize(frame.begin);
        frames_.pop_back();
        continue;
      }
      const Element& owner = *frame.owner;
      Event event = events_[frame.next++];
      switch (event.kind) {
        case EVENT_TAG:
        case EVENT_NAME:
          report_repeat(owner, event);
          break;
        case EVENT_RANGE:
          report_range(*event.element);
          break;
        case EVENT_MEMBERS:
          enter(*event.element);  // frame is not used past this point
          break;
      }
    }
  }

  void enter(const Element& ap_owner) {
    std::size_t begin = events_.size();
    scan_.scan(ap_owner.children, events_);
    frames_.push_back({&ap_owner, begin, begin, events_.size()});
  }

  void report_range(const Element& ap_element) {
    diagnose(state_, SEVERITY_WARNING, FORM_LINE, DIAG_REVERSED_RANGE, false,
             place_of(state_, ap_element),
             "Reversed value range <%lld..%lld> of -%s-; no value lies within it",
             static_cast<long long>(signed_bound(ap_element.min, ap_element.min_negative)),
             static_cast<long long>(signed_bound(ap_element.max, ap_element.max_negative)),
             ap_element.name);
  }

  void report_repeat(const Element& ap_owner, const Event& ap_event) {
    const Element& e = *ap_event.element;
    SourcePlace place = place_of(state_, e);
    if (ap_event.kind == EVENT_NAME) {
      diagnose(state_, SEVERITY_WARNING, FORM_LINE, DIAG_DUPLICATE_MEMBER_NAME, false, place,
               "Duplicate member name -%s- in -%s-, first defined on line %d", e.name,
               ap_owner.name, ap_event.first->line);
    } else if (ap_owner.type == ET_UNION) {
      diagnose(
          state_, SEVERITY_ERROR, FORM_LINE, DIAG_DUPLICATE_TAG, true, place,
          "Illegal duplicate tag -%s- of alternative -%s- in union -%s-, first used on line %d",
          e.tag, e.name, ap_owner.name, ap_event.first->line);
    } else {
      diagnose(state_, SEVERITY_ERROR, FORM_LINE, DIAG_DUPLICATE_TAG, true, place,
               "Illegal duplicate tag -%s- of -%s- in -%s-, first used on line %d", e.tag, e.name,
               ap_owner.name, ap_event.first->line);
    }
  }

  const Resolver& resolver_;
  CompilerState& state_;
  ListScan scan_;
  std::vector<Frame> frames_;
  // The events of the lists on the walk's path, each list's in list order.
  std::vector<Event> events_;
  const std::vector<Resolver::Repeat>* names_ = nullptr;  // the module's, in list order
  std::size_t next_name_ = 0;
};

}  // namespace

void check_definitions(const Resolver& ap_resolver) {
  // The modules' definitions are joined: a module's stretch of the merged
  // list ends where the next module with definitions begins.
  std::vector<const Module*> modules;
  for (const Module* m = ap_resolver.state->modules; m != nullptr; m = m->next) {
    modules.push_back(m);
  }
  std::vector<const Element*> ends(modules.size(), nullptr);
  const Element* lp_next_start = nullptr;
  for (std::size_t i = modules.size(); i-- > 0;) {
    ends[i] = lp_next_start;
    if (modules[i]->elements != nullptr) lp_next_start = modules[i]->elements;
  }
  CompilerState& state = *ap_resolver.state;
  Checker checker(ap_resolver, state);
  if (!runs_on_threads(state) || !state.merged) {
    for (std::size_t i = 0; i < modules.size(); ++i) checker.check_module(*modules[i], ends[i]);
    return;
  }
  // On threads: every element whose tree is checked on its own (each
  // definition and each plug element), in the order one thread meets them.
  // Each chunk keeps what its checks said, and the walk below says it in
  // its place, between the module-wide checks one thread makes.
  const std::vector<Element*>& definitions = *state.definitions;
  std::vector<Element*> trees;
  trees.reserve(definitions.size());
  std::vector<std::size_t> module_ends(modules.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (modules[i]->elements != nullptr) {
      for (; at < definitions.size() && definitions[at] != ends[i]; ++at) {
        trees.push_back(definitions[at]);
      }
    }
    module_ends[i] = at;
    for (const Plug* lp_plug = modules[i]->plugs; lp_plug != nullptr; lp_plug = lp_plug->next) {
      for (Element* e = lp_plug->elements; e != nullptr; e = e->next) trees.push_back(e);
    }
  }
  constexpr std::size_t kChunk = 512;
  const std::size_t chunks = (trees.size() + kChunk - 1) / kChunk;
  std::vector<std::vector<RecordedDiagnostic>> records(chunks);
  // Per tree: the end of its records in its chunk's.
  std::vector<std::uint32_t> ends_of(trees.size());
  run_chunks(state.threads, chunks, [&](std::size_t chunk) {
    const std::vector<RecordedDiagnostic>& kept = records[chunk];
    RecordingState recording(state, records[chunk]);
    Checker own(ap_resolver, recording.state());
    std::size_t end = std::min(trees.size(), (chunk + 1) * kChunk);
    for (std::size_t k = chunk * kChunk; k < end; ++k) {
      own.check_own(*trees[k]);
      ends_of[k] = static_cast<std::uint32_t>(kept.size());
    }
  });
  std::size_t k = 0;
  auto say = [&] {
    const std::vector<RecordedDiagnostic>& kept = records[k / kChunk];
    std::size_t begin = k % kChunk == 0 ? 0 : ends_of[k - 1];
    emit_recorded(state, kept.data() + begin, kept.data() + ends_of[k]);
    ++k;
  };
  at = 0;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    checker.check_references(*modules[i]);
    checker.begin_names(*modules[i]);
    for (; at < module_ends[i]; ++at) {
      checker.check_definition_name(*definitions[at]);
      say();
    }
    for (const Plug* lp_plug = modules[i]->plugs; lp_plug != nullptr; lp_plug = lp_plug->next) {
      for (const Element* e = lp_plug->elements; e != nullptr; e = e->next) say();
    }
  }
}

}  // namespace tdl
