/*
 * Keeps the head and hand boxes of events in compact rows and hands them to Prolog rules as facts
 * through foreign predicates. Boxes arrive either as text, parameter by parameter through Offer
 * and then Finish, or as Prolog terms through AddTerms; both ways end in Push, which packs each
 * into 24 bytes. Seal then sorts them, can round their times to steps, and builds the index by
 * time that AtTime reads, so it belongs after the last box and before the queries. Moves are a
 * second kind of row, which the rules themselves add, read and reset while they run. Atoms,
 * doubles and recorded terms lie in pools that both kinds of row address by index; Clear releases
 * them, and Install names the one table that the predicates read.
 */
#include "editor/boxtable.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "events/facts.h"

namespace {

// The parameters the rules read from a head or hand event, in the order of the table's fields.
constexpr std::array<std::string_view, TBoxTable::kFields> kFieldNames = {
    "camera", "object", "centerx", "centery", "minx", "miny", "maxx", "maxy", "person"};

// Indexed by the number of decimal places. Each entry is exact as a double, which the single
// rounding in UnifyValue relies on.
constexpr double kPowersOfTen[] = {1.0, 10.0, 100.0, 1000.0, 10000.0};
// Each number of places is a value kind of its own, and a kind has only three bits in a row, so
// more places would need a wider encoding as well as a longer table of powers.
constexpr int kMaxPlaces = 4;

// Indices into a kind's boxes travel in the retry context, two of them in its 62 bits.
constexpr std::size_t kMaxBoxes = std::size_t{1} << 30;

// The index returned is also the position of the field's bit in TPending::found and of its three
// bits in the kinds, so the order of kFieldNames is part of the stored format.
int FieldOf(std::string_view term) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
        if (term == kFieldNames[i])
            return static_cast<int>(i);
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "-12" as the integer it reads as, when that fits 32 bits.
bool ReadInteger(std::string_view term, std::int32_t& value) {
    const char* first = term.data();
    const char* last = first + term.size();
    const std::string_view digits = term.substr(!term.empty() && term.front() == '-' ? 1 : 0);
    // A 32-bit integer has at most ten digits, and ten digits cannot overflow the 64-bit value
    // read below. Longer text is refused even when it is only leading zeros.
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), IsDigit))
        return false;
    std::int64_t wide = 0;
    auto [end, error] = std::from_chars(first, last, wide);
    // Ten digits can still be too large: 2147483648 gets this far and is refused here.
    if (error != std::errc() || end != last || wide < std::numeric_limits<std::int32_t>::min() ||
        wide > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(wide);
    return true;
}

// "356.3" as 3563 with 1 place: dividing the two exact numbers rounds once, to the double that
// reading the text gives. Not for -0.0, which divides to 0.0.
bool ReadDecimal(std::string_view term, std::int32_t& mantissa, int& places) {
    const bool negative = !term.empty() && term.front() == '-';
    const std::string_view text = term.substr(negative ? 1 : 0);
    const std::size_t point = text.find('.');
    // Digits are required before the point, so ".5" is no number here.
    if (point == std::string_view::npos || point == 0)
        return false;
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = text.substr(point + 1);
    // One to four digits must follow the point. A second point lands in the fraction and fails the
    // digit test.
    if (fraction.empty() || fraction.size() > kMaxPlaces ||
        !std::all_of(whole.begin(), whole.end(), IsDigit) ||
        !std::all_of(fraction.begin(), fraction.end(), IsDigit))
        return false;
    std::int64_t value = 0;
    for (char c : text)
        if (c != '.') {
            value = value * 10 + (c - '0');
            // Tested after each digit, so the next multiplication starts from at most 2147483647
            // and stays far inside 64 bits. The sign is applied afterwards, so the limit is the
            // same on both sides of zero.
            if (value > std::numeric_limits<std::int32_t>::max())
                return false;
        }
    // The integer mantissa has no negative zero, so the sign would be lost. Offer then marks the
    // whole event irregular.
    if (negative && value == 0)
        return false;
    mantissa = static_cast<std::int32_t>(negative ? -value : value);
    places = static_cast<int>(fraction.size());
    return true;
}

// A name that reads as an atom without quotes: a lower-case letter, then letters, digits, "_".
bool IsPlainName(std::string_view term) {
    // Text that starts with anything else, such as a capital letter, is not taken as a name, and
    // neither is empty text.
    if (term.empty() || term.front() < 'a' || term.front() > 'z')
        return false;
    return std::all_of(term.begin(), term.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_';
    });
}

}  // namespace

// The numbers returned index the arrays kept per kind and must agree with the order of the atoms
// that Install makes. -1 means a type the table does not hold.
int TBoxTable::KindOfType(std::string_view type_name) {
    const std::string term = ToTerm(type_name, true);
    if (term == "head")
        return 0;
    if (term == "hand")
        return 1;
    return -1;
}

// Takes one parameter of an event into pending; parameters that are no field are ignored. A value
// is kept as a kind and a 32-bit number: the integer itself, the digits of a decimal, or the index
// of an atom. Anything else marks the event irregular, and no later parameter takes that back.
void TBoxTable::Offer(TPending& pending, std::string_view name, std::string_view value) {
    const int field = FieldOf(ToTerm(name, false));
    if (field < 0 || (pending.found >> field & 1u))
        return;  // the rules take the first parameter of a name
    // Marked before the value is read, so a second parameter of the same name cannot stand in for
    // a first one that was irregular.
    pending.found |= 1u << field;
    const std::string term = ToTerm(value, false);
    std::int32_t number = 0;
    int places = 0;
    std::uint32_t kind = 0;
    if (ReadInteger(term, number)) {
        kind = kInteger;
    } else if (ReadDecimal(term, number, places)) {
        // The kind carries the places: "356.3" becomes kDecimal1 with 3563, and "2.50" becomes
        // kDecimal1 + 1 with 250.
        kind = kDecimal1 + static_cast<std::uint32_t>(places - 1);
    } else if (IsPlainName(term)) {
        kind = kAtom;
        number = AtomIndex(term);
    } else {
        pending.irregular = true;
        return;
    }
    // Three bits per field, so the nine fields take 27 bits and person, field 8, has bits 24 to
    // 26.
    pending.kinds |= kind << (3 * field);
    pending.values[field] = number;
}

// Stores the gathered event, or says why not. Irregular is tested first, so an event that is both
// irregular and incomplete reports Irregular. In either case nothing is pushed.
TBoxTable::TAdded TBoxTable::Finish(int kind, std::int32_t time, const TPending& pending) {
    if (pending.irregular)
        return TAdded::Irregular;
    // With nine fields the full mask is 511; a single missing field leaves a bit clear.
    if (pending.found != (1u << kFields) - 1)
        return TAdded::Missing;
    Push(kind, time, pending);
    return TAdded::Added;
}

// Packs a complete event into a row. If every number fits 16 bits, the row holds them itself, and
// its shape names an entry of shapes_ with the kinds that many rows can share. Otherwise the
// numbers and kinds go to wide_. For example 1920.5 is stored as 19205 and fits, while 1920.55 is
// 192055 and makes the whole box wide.
void TBoxTable::Push(int kind, std::int32_t time, const TPending& pending) {
    // Four bytes of time, two of shape and nine values of two bytes each. The assertion stops a
    // change of the layout from silently growing each row.
    static_assert(sizeof(TBox) == 24);
    std::vector<TBox>& boxes = boxes_[kind];
    if (boxes.size() >= kMaxBoxes)
        throw std::length_error("too many boxes for the rules");
    // Only noted here; the sorting is left to Seal, so adding stays cheap when events come out of
    // order.
    if (!boxes.empty() && time < boxes.back().time)
        sorted_[kind] = false;
    // The box counts as wide until a shape is found for it below.
    TBox box{time, kWide, {}};
    const bool narrow = std::all_of(std::begin(pending.values), std::end(pending.values),
                                    [](std::int32_t v) {
                                        return v >= std::numeric_limits<std::int16_t>::min() &&
                                               v <= std::numeric_limits<std::int16_t>::max();
                                    });
    if (narrow) {
        auto known = shape_index_.find(pending.kinds);
        // kWide itself marks a wide box, so shape numbers must stay below it. Once they are used
        // up, boxes of a known shape still pack narrow and new combinations go to wide_.
        if (known == shape_index_.end() && shapes_.size() < kWide) {
            known = shape_index_.emplace(pending.kinds, static_cast<std::uint16_t>(shapes_.size())).first;
            shapes_.push_back(pending.kinds);
        }
        if (known != shape_index_.end()) {
            box.shape = known->second;
            for (int field = 0; field < kFields; ++field)
                box.values[field] = static_cast<std::int16_t>(pending.values[field]);
        }
    }
    if (box.shape == kWide) {
        const auto index = static_cast<std::uint32_t>(wide_.size());
        TWideBox wide{pending.kinds, {}};
        std::copy(std::begin(pending.values), std::end(pending.values), wide.values);
        wide_.push_back(wide);
        // The 32-bit index is split over two 16-bit fields: 70000 is stored as 4464 and 1, since 1
        // * 65536 + 4464 = 70000.
        box.values[0] = static_cast<std::int16_t>(index & 0xFFFF);
        box.values[1] = static_cast<std::int16_t>(index >> 16);
    }
    boxes.push_back(box);
}

// A wide box keeps the index of its values in its first two fields.
const TBoxTable::TWideBox& TBoxTable::WideOf(const TBox& box) const {
    // Going through uint16_t prevents sign extension: a low half of 40000 is held as -25536 and
    // must come back as 40000 rather than fill the upper bits with ones.
    const auto index = static_cast<std::uint16_t>(box.values[0]) |
                       std::uint32_t{static_cast<std::uint16_t>(box.values[1])} << 16;
    return wide_[index];
}

std::uint32_t TBoxTable::KindsOf(const TBox& box) const {
    return box.shape != kWide ? shapes_[box.shape] : WideOf(box).kinds;
}

// The bare number as stored. It means something only together with the field's kind from KindsOf,
// since 3 can be an integer, an atom's index or the digits of 0.3.
std::int32_t TBoxTable::ValueOf(const TBox& box, int field) const {
    return box.shape != kWide ? box.values[field] : WideOf(box).values[field];
}

// Adds a box from a Prolog list of (Name, Value) pairs. Elements of another form and names that
// are no field are skipped, and the first pair of a name counts, as in Offer. No value is
// irregular here, because Encode can keep any term. Returns false and adds no row when a field is
// missing.
bool TBoxTable::AddTerms(int kind, std::int32_t time, term_t pairs) {
    TPending pending;
    // PL_get_list overwrites the reference it walks with, so the caller's list is walked through a
    // copy.
    term_t tail = PL_copy_term_ref(pairs);
    term_t pair = PL_new_term_ref();
    term_t name = PL_new_term_ref();
    term_t value = PL_new_term_ref();
    const atom_t comma_atom = PL_new_atom(",");
    const functor_t comma = PL_new_functor(comma_atom, 2);
    // PL_new_atom took a reference that has to be given back; from here on only the functor is
    // used.
    PL_unregister_atom(comma_atom);
    while (PL_get_list(tail, pair, tail)) {
        atom_t name_atom = 0;
        if (!PL_is_functor(pair, comma) || !PL_get_arg(1, pair, name) ||
            !PL_get_atom(name, &name_atom))
            continue;
        std::size_t length = 0;
        const char* text = PL_atom_nchars(name_atom, &length);
        if (!text)
            continue;
        const int field = FieldOf(std::string_view(text, length));
        if (field < 0 || (pending.found >> field & 1u))
            continue;
        pending.found |= 1u << field;
        if (!PL_get_arg(2, pair, value))
            continue;
        std::uint32_t value_kind = 0;
        std::int32_t number = 0;
        Encode(value, value_kind, number);
        pending.kinds |= value_kind << (3 * field);
        pending.values[field] = number;
    }
    if (pending.found != (1u << kFields) - 1)
        return false;
    Push(kind, time, pending);
    return true;
}

// Turns a term into a kind and a number. A 32-bit integer is its own number; for the other kinds
// the number is an index into doubles_, atoms_ or records_. Whatever fits none of the first three
// kinds, such as a string, a compound term or the integer 3000000000, is kept whole as a record.
void TBoxTable::Encode(term_t value, std::uint32_t& kind, std::int32_t& number) {
    std::int64_t integer = 0;
    double real = 0.0;
    atom_t atom = 0;
    if (PL_is_integer(value) && PL_get_int64(value, &integer) &&
        integer >= std::numeric_limits<std::int32_t>::min() &&
        integer <= std::numeric_limits<std::int32_t>::max()) {
        kind = kInteger;
        number = static_cast<std::int32_t>(integer);
    } else if (PL_is_float(value) && PL_get_float(value, &real)) {
        // PL_get_float also accepts integers, so the type is tested first. Without that, an
        // integer beyond 32 bits would come back to the rules as a float.
        kind = kDouble;
        number = static_cast<std::int32_t>(doubles_.size());
        doubles_.push_back(real);
    } else if (PL_get_atom(value, &atom)) {
        kind = kAtom;
        number = AtomIndex(atom);
    } else {
        kind = kRecord;
        number = static_cast<std::int32_t>(records_.size());
        // PL_record copies the term off the Prolog stacks, so it outlives the call. The copy
        // belongs to the table until Clear erases it.
        records_.push_back(PL_record(value));
    }
}

// Integers and atoms as Encode gives them, without adding anything; false for other terms.
bool TBoxTable::Lookup(term_t value, std::uint32_t& kind, std::int32_t& number) const {
    std::int64_t integer = 0;
    atom_t atom = 0;
    if (PL_is_integer(value) && PL_get_int64(value, &integer)) {
        // Encode keeps such an integer as a record, which cannot be compared by number, so the
        // caller has to leave it to unification.
        if (integer < std::numeric_limits<std::int32_t>::min() ||
            integer > std::numeric_limits<std::int32_t>::max())
            return false;
        kind = kInteger;
        number = static_cast<std::int32_t>(integer);
        return true;
    }
    // Unbound variables and floats end here, which for the caller means no filter on this
    // argument.
    if (!PL_get_atom(value, &atom))
        return false;
    std::size_t length = 0;
    const char* text = PL_atom_nchars(atom, &length);
    if (!text)
        return false;
    const auto known = atom_index_.find(std::string(text, length));
    kind = kAtom;
    // An atom the table has never seen gets -1. Stored indices start at 0, so the comparison fails
    // on each row, which is the right answer without adding the atom.
    number = known == atom_index_.end() ? -1 : known->second;
    return true;
}

// Adds a move and keeps the moves sorted by time, as AtTime requires. The distance is held
// directly as a double when it is a float; any other term is recorded, and d then holds the index
// of the record, with kMoveRecord telling the two apart.
void TBoxTable::AddMove(int kind, std::int32_t time, term_t camera, term_t person, term_t d) {
    TMove move{};
    move.time = time;
    std::uint32_t camera_kind = 0;
    std::uint32_t person_kind = 0;
    Encode(camera, camera_kind, move.camera);
    Encode(person, person_kind, move.person);
    // The camera's kind takes the low three bits and the person's the next three.
    move.kinds = static_cast<std::uint8_t>(camera_kind | person_kind << 3);
    // An integer goes the way of the record, so the rules get back 3 and not 3.0.
    if (!PL_is_float(d) || !PL_get_float(d, &move.d)) {
        move.kinds |= kMoveRecord;
        move.d = static_cast<double>(records_.size());
        records_.push_back(PL_record(d));
    }
    // Any added move shifts or extends the rows, so the index by time is out of date until
    // MoveSlots builds it again.
    move_slots_ready_[kind] = false;
    std::vector<TMove>& moves = moves_[kind];
    // The steps come in order; a move out of order goes after those of its time.
    if (moves.empty() || moves.back().time <= time) {
        moves.push_back(move);
        return;
    }
    // upper_bound finds the first later move: with times 40, 80, 80, 120 a new 80 goes just before
    // 120, behind the moves of its own time.
    const auto at = std::upper_bound(moves.begin(), moves.end(), time,
                                     [](std::int32_t t, const TMove& m) { return t < m.time; });
    moves.insert(at, move);
}

// Expects four consecutive term references: time, camera, person and distance. A failure can leave
// some of them bound; Walk undoes that.
bool TBoxTable::UnifyMove(int kind, std::size_t index, term_t time_and_values) const {
    const TMove& move = moves_[kind][index];
    if (!PL_unify_integer(time_and_values, move.time) ||
        !UnifyValue(time_and_values + 1, move.kinds & 7u, move.camera) ||
        !UnifyValue(time_and_values + 2, move.kinds >> 3 & 7u, move.person))
        return false;
    if (move.kinds & kMoveRecord) {
        term_t stored = PL_new_term_ref();
        return PL_recorded(records_[static_cast<std::size_t>(move.d)], stored) &&
               PL_unify(time_and_values + 3, stored);
    }
    return PL_unify_float(time_and_values + 3, move.d);
}

// Gives each text one index, so equal names can be compared as numbers. PL_new_atom_nchars returns
// the atom with a reference, which the table keeps until Clear.
std::int32_t TBoxTable::AtomIndex(std::string_view text) {
    const auto known = atom_index_.find(std::string(text));
    if (known != atom_index_.end())
        return known->second;
    const auto index = static_cast<std::int32_t>(atoms_.size());
    atoms_.push_back(PL_new_atom_nchars(text.size(), text.data()));
    atom_index_.emplace(std::string(text), index);
    return index;
}

std::int32_t TBoxTable::AtomIndex(atom_t atom) {
    std::size_t length = 0;
    const char* text = PL_atom_nchars(atom, &length);
    if (text) {
        const auto known = atom_index_.find(std::string(text, length));
        if (known != atom_index_.end())
            return known->second;
    }
    // This atom belongs to the caller, so the table takes a reference of its own. Clear releases
    // one for each entry of atoms_, and this keeps the count even.
    PL_register_atom(atom);
    const auto index = static_cast<std::int32_t>(atoms_.size());
    atoms_.push_back(atom);
    if (text)  // wide atoms have no such text; they are few
        atom_index_.emplace(std::string(text, length), index);
    return index;
}

// Readies the boxes for queries. The order matters: SnapToSteps looks for boxes of equal time side
// by side and so needs them sorted, and the slots must be built from the final times and
// positions. A step of 1 or less leaves the times as they are, and queries then use binary search.
void TBoxTable::Seal(std::int32_t step) {
    for (int kind = 0; kind < kKinds; ++kind) {
        // The sort is stable because boxes of equal time must keep the order of their events:
        // SnapToSteps takes the later one as the newer.
        if (!sorted_[kind])
            std::stable_sort(boxes_[kind].begin(), boxes_[kind].end(),
                             [](const TBox& a, const TBox& b) { return a.time < b.time; });
        sorted_[kind] = true;
        if (step > 1)
            SnapToSteps(boxes_[kind], step);
        boxes_[kind].shrink_to_fit();
    }
    wide_.shrink_to_fit();
    step_ = step;
    for (int kind = 0; kind < kKinds; ++kind)
        box_slots_[kind] = StepSlots(boxes_[kind], step_);
}

// Builds a direct index by time: slot k holds the first entry at or after k * step, and one more
// slot closes the last step. With step 40 and times 0, 40, 40, 120 the slots are 0, 1, 3, 3, 4, so
// time 40 has rows 1 to 2 and time 80 has none. The entries must be sorted. An empty result tells
// AtTime to search instead.
template <class TEntry>
std::vector<std::uint32_t> TBoxTable::StepSlots(const std::vector<TEntry>& entries,
                                                std::int32_t step) {
    std::vector<std::uint32_t> slots;
    if (step <= 1 || entries.empty() || entries.front().time < 0)
        return slots;
    // One time off the grid rules the index out, because AtTime would answer that time with no
    // rows.
    for (const TEntry& entry : entries)
        if (entry.time % step != 0)
            return slots;
    const std::size_t count = static_cast<std::size_t>(entries.back().time / step) + 2;
    // Bounds the memory by the number of entries: ten entries may have at most 4136 slots.
    if (count > 4 * entries.size() + 4096)
        return slots;  // times far apart: searched instead
    slots.reserve(count);
    std::size_t next = 0;
    for (std::size_t k = 0; k < count; ++k) {
        // The last slot lies one step past the last entry, which can be beyond 32 bits.
        const std::int64_t time = static_cast<std::int64_t>(k) * step;
        while (next < entries.size() && entries[next].time < time)
            ++next;
        slots.push_back(static_cast<std::uint32_t>(next));
    }
    return slots;
}

// Returns the rows of one time as a half-open range, empty when there are none. The entries must
// be sorted, and slots must have been built from them as they stand now with step_.
template <class TEntry>
std::pair<std::size_t, std::size_t> TBoxTable::AtTime(const std::vector<TEntry>& entries,
                                                      const std::vector<std::uint32_t>& slots,
                                                      std::int64_t time) const {
    if (!slots.empty()) {
        // Slot k + 1 is read below, so it must exist: with five slots and step 40, time 120 is the
        // last one answered and 160 has no rows. A time between steps has none either, since slots
        // exist only when all times are multiples of the step.
        if (time < 0 || time % step_ != 0 || time / step_ + 1 >= static_cast<std::int64_t>(slots.size()))
            return {0, 0};
        const auto k = static_cast<std::size_t>(time / step_);
        return {slots[k], slots[k + 1]};
    }
    const auto first = std::lower_bound(entries.begin(), entries.end(), time,
                                        [](const TEntry& e, std::int64_t t) { return e.time < t; });
    const auto last = std::upper_bound(first, entries.end(), time,
                                       [](std::int64_t t, const TEntry& e) { return t < e.time; });
    return {static_cast<std::size_t>(first - entries.begin()),
            static_cast<std::size_t>(last - entries.begin())};
}

// Builds the index when it is first asked for after a change, so a run of added moves costs one
// rebuild. The flag is needed because an empty index is also a valid result.
const std::vector<std::uint32_t>& TBoxTable::MoveSlots(int kind) {
    if (!move_slots_ready_[kind]) {
        move_slots_[kind] = StepSlots(moves_[kind], step_);
        move_slots_ready_[kind] = true;
    }
    return move_slots_[kind];
}

// Camera, object and person: the same value of the same kind.
bool TBoxTable::SameOwner(const TBox& a, const TBox& b) const {
    const std::uint32_t a_kinds = KindsOf(a);
    const std::uint32_t b_kinds = KindsOf(b);
    // Positions of camera, object and person in kFieldNames. The kinds are compared too, because
    // the integer 3 and the atom with index 3 have the same number.
    for (int field : {0, 1, 8})
        if ((a_kinds >> (3 * field) & 7u) != (b_kinds >> (3 * field) & 7u) ||
            ValueOf(a, field) != ValueOf(b, field))
            return false;
    return true;
}

// Rounding up keeps the order, so the boxes of a step stay together in the order of their
// events.
void TBoxTable::SnapToSteps(std::vector<TBox>& boxes, std::int32_t step) {
    for (TBox& box : boxes) {
        const std::int64_t time = box.time;
        // Division truncates toward zero, so negative times need their own form. With step 40, 41
        // becomes 80, 80 stays and -41 becomes -40.
        const std::int64_t up = time >= 0 ? (time + step - 1) / step * step : -(-time / step * step);
        box.time = static_cast<std::int32_t>(
            std::min<std::int64_t>(up, std::numeric_limits<std::int32_t>::max()));
    }
    std::size_t kept = 0;
    for (std::size_t begin = 0; begin < boxes.size();) {
        std::size_t end = begin;
        while (end < boxes.size() && boxes[end].time == boxes[begin].time)
            ++end;
        // Of the boxes that now share a time, only the last of each owner stays. With step 40,
        // boxes of one owner at 50 and 70 both move to 80, and the one from 70 is kept. The
        // survivors are written to the front of the same vector; kept never passes i, so the boxes
        // still to be compared are untouched.
        for (std::size_t i = begin; i < end; ++i) {
            bool newer = false;
            for (std::size_t j = i + 1; j < end && !newer; ++j)
                newer = SameOwner(boxes[i], boxes[j]);
            if (!newer)
                boxes[kept++] = boxes[i];
        }
        begin = end;
    }
    boxes.resize(kept);
}

// Gives the atoms and recorded terms back to Prolog and then empties the table, so the engine must
// still be running.
void TBoxTable::Clear() {
    for (atom_t atom : atoms_)
        PL_unregister_atom(atom);
    for (record_t record : records_)
        PL_erase(record);
    Forget();
}

// Empties the table without a call to Prolog, so it needs no engine; atoms and records still held
// are not released by it. Clear does that first.
void TBoxTable::Forget() {
    for (int kind = 0; kind < kKinds; ++kind) {
        // Swapping with an empty vector frees the memory, which clear() would keep.
        std::vector<TBox>().swap(boxes_[kind]);
        sorted_[kind] = true;
        kept_[kind] = false;
        std::vector<TMove>().swap(moves_[kind]);
        std::vector<std::uint32_t>().swap(move_slots_[kind]);
        std::vector<std::uint32_t>().swap(box_slots_[kind]);
        move_slots_ready_[kind] = false;
    }
    step_ = 0;
    shapes_.clear();
    shape_index_.clear();
    std::vector<TWideBox>().swap(wide_);
    atoms_.clear();
    atom_index_.clear();
    doubles_.clear();
    records_.clear();
}

// The reverse of Encode and of the text readers: makes the Prolog value from a kind and a number
// and unifies it with term.
bool TBoxTable::UnifyValue(term_t term, std::uint32_t kind, std::int32_t value) const {
    switch (kind) {
    case kInteger:
        return PL_unify_integer(term, value);
    case kAtom:
        return PL_unify_atom(term, atoms_[static_cast<std::size_t>(value)]);
    case kDouble:
        return PL_unify_float(term, doubles_[static_cast<std::size_t>(value)]);
    case kRecord: {
        term_t stored = PL_new_term_ref();
        return PL_recorded(records_[static_cast<std::size_t>(value)], stored) &&
               PL_unify(term, stored);
    }
    default:
        // The decimal kinds: kDecimal1 picks the power at index 1, so 3563 gives 3563 / 10.0 =
        // 356.3.
        return PL_unify_float(term, static_cast<double>(value) / kPowersOfTen[kind - kDecimal1 + 1]);
    }
}

// Expects ten consecutive term references, the time and then the nine fields in table order. As in
// UnifyMove, bindings made before a failure are left for Walk to undo.
bool TBoxTable::Unify(int kind, std::size_t index, term_t time_and_values) const {
    const TBox& box = boxes_[kind][index];
    if (!PL_unify_integer(time_and_values, box.time))
        return false;
    const std::uint32_t kinds = KindsOf(box);
    for (int field = 0; field < kFields; ++field)
        if (!UnifyValue(time_and_values + 1 + static_cast<term_t>(field), kinds >> (3 * field) & 7u,
                        ValueOf(box, field)))
            return false;
    return true;
}

// ---- the predicates of the engine ----

struct TBoxForeign {
    // The table that all the predicates work on; null until Install and again after Uninstall.
    static TBoxTable* table;
    // The atoms of the kinds, placed at the kind's number, so a kind is recognised by comparing
    // handles and not text.
    static atom_t kinds[TBoxTable::kKinds];

    // -1 also while no table is installed.
    static int KindOf(term_t term) {
        atom_t atom = 0;
        if (!table || !PL_get_atom(term, &atom))
            return -1;
        for (int kind = 0; kind < TBoxTable::kKinds; ++kind)
            if (atom == kinds[kind])
                return kind;
        return -1;
    }

    // host_boxes(Kinds)
    static foreign_t Boxes(term_t kinds_term, int, control_t) {
        // PL_unify_list moves the reference along the list, so a copy is used.
        term_t list = PL_copy_term_ref(kinds_term);
        term_t item = PL_new_term_ref();
        for (int kind = 0; kind < TBoxTable::kKinds; ++kind)
            if (table && table->Kept(kind))
                if (!PL_unify_list(list, item, list) || !PL_unify_atom(item, kinds[kind]))
                    return FALSE;
        // Closes the list. Without a table or a kept kind the answer is the empty list.
        return PL_unify_nil(list);
    }

    // The rows a call walks: on a redo what its context left, else the rows at the call's time
    // (every row for an unbound time). False when the time is not an integer.
    template <class TEntry, class TSlots>
    static bool Span(control_t handle, term_t time, const std::vector<TEntry>& rows, TSlots slots,
                     std::size_t& next, std::size_t& end) {
        if (PL_foreign_control(handle) == PL_REDO) {
            const auto context = static_cast<std::uint64_t>(PL_foreign_context(handle));
            // The context holds the next row in its low 30 bits and the end above them, as Walk
            // packed it. The end stays that of the first call, so moves appended while a rule
            // backtracks are not visited.
            next = context & (kMaxBoxes - 1);
            end = context >> 30;
            return true;
        }
        next = 0;
        end = rows.size();
        if (PL_is_variable(time))
            return true;
        std::int64_t at = 0;
        if (!PL_is_integer(time) || !PL_get_int64(time, &at))
            return false;
        // The slots come through a function so that the index of the moves is built only when a
        // time is given, not for a search over all rows.
        std::tie(next, end) = table->AtTime(rows, slots(), at);
        return true;
    }

    // The first row from next on that skip passes and unify takes, with a choice point left
    // for the rows after it.
    template <class TSkip, class TUnify>
    static foreign_t Walk(std::size_t next, std::size_t end, TSkip skip, TUnify unify) {
        // The frame lets a failed attempt be undone: a row may bind the time and the camera before
        // the person fails to match.
        fid_t frame = PL_open_foreign_frame();
        for (; next < end; ++next) {
            if (skip(next))
                continue;
            if (unify(next)) {
                PL_close_foreign_frame(frame);
                // After the last row no choice point is left, so the rule goes on
                // deterministically. PL_retry returns from this function with both numbers as
                // context.
                if (next + 1 < end)
                    PL_retry(static_cast<intptr_t>((next + 1) | (std::uint64_t{end} << 30)));
                return TRUE;
            }
            PL_rewind_foreign_frame(frame);
        }
        PL_close_foreign_frame(frame);
        return FALSE;
    }

    // host_box(Kind, T, Camera, Object, CX, CY, X0, Y0, X1, Y1, Person)
    static foreign_t Box(term_t arguments, int, control_t handle) {
        // Prolog calls once more when a choice point is cut. The context is a plain number with
        // nothing to free, and the arguments must not be read in such a call, so this comes first.
        if (PL_foreign_control(handle) == PL_PRUNED)
            return TRUE;
        const int kind = KindOf(arguments);
        if (kind < 0)
            return FALSE;
        const std::vector<TBoxTable::TBox>& boxes = table->boxes_[kind];
        std::size_t next = 0;
        std::size_t end = 0;
        if (!Span(handle, arguments + 1, boxes, [kind]() -> const std::vector<std::uint32_t>& {
                return table->box_slots_[kind];
            }, next, end))
            return FALSE;
        // Camera, object and person given as integers or atoms are compared before unifying.
        struct {
            int field;
            std::uint32_t kind;
            std::int32_t value;
        } given[3];
        int given_count = 0;
        for (int field : {0, 1, 8}) {
            auto& g = given[given_count];
            g.field = field;
            // The fields start at the third argument, after the kind and the time. When Lookup
            // refuses an argument, the next one reuses its place in given, and only unification
            // checks the refused one.
            if (table->Lookup(arguments + 2 + static_cast<term_t>(field), g.kind, g.value))
                ++given_count;
        }
        return Walk(
            next, end,
            [&](std::size_t i) {
                if (given_count == 0)
                    return false;
                const TBoxTable::TBox& box = boxes[i];
                const std::uint32_t kinds = table->KindsOf(box);
                // A row is skipped as soon as one given value differs in kind or number, which
                // spares building its Prolog values.
                for (int g = 0; g < given_count; ++g)
                    if ((kinds >> (3 * given[g].field) & 7u) != given[g].kind ||
                        table->ValueOf(box, given[g].field) != given[g].value)
                        return true;
                return false;
            },
            [&](std::size_t i) { return table->Unify(kind, i, arguments + 1); });
    }

    // host_moves_reset(Kind)
    static foreign_t MovesReset(term_t arguments, int, control_t) {
        const int kind = KindOf(arguments);
        if (kind < 0)
            return FALSE;
        std::vector<TBoxTable::TMove>().swap(table->moves_[kind]);
        table->move_slots_ready_[kind] = false;
        return TRUE;
    }

    // host_move_add(Kind, T, Camera, Person, D)
    static foreign_t MoveAdd(term_t arguments, int, control_t) {
        const int kind = KindOf(arguments);
        std::int64_t time = 0;
        if (kind < 0)
            return FALSE;
        // A time that is no integer raises a Prolog error here, while host_move and host_box
        // simply fail on one.
        if (!PL_get_int64_ex(arguments + 1, &time))
            return FALSE;
        if (time < std::numeric_limits<std::int32_t>::min() ||
            time > std::numeric_limits<std::int32_t>::max())
            return PL_representation_error("int32");
        table->AddMove(kind, static_cast<std::int32_t>(time), arguments + 2, arguments + 3,
                       arguments + 4);
        return TRUE;
    }

    // host_move(Kind, T, Camera, Person, D)
    static foreign_t Move(term_t arguments, int, control_t handle) {
        if (PL_foreign_control(handle) == PL_PRUNED)
            return TRUE;
        const int kind = KindOf(arguments);
        if (kind < 0)
            return FALSE;
        const std::vector<TBoxTable::TMove>& moves = table->moves_[kind];
        std::size_t next = 0;
        std::size_t end = 0;
        if (!Span(handle, arguments + 1, moves, [kind]() -> const std::vector<std::uint32_t>& {
                return table->MoveSlots(kind);
            }, next, end))
            return FALSE;
        // A search over all times looks at the camera and the person before unifying.
        std::uint32_t camera_kind = 0, person_kind = 0;
        std::int32_t camera = 0, person = 0;
        // With a time given, only the rows of that time are walked and they go straight to
        // unification.
        const bool by_camera = PL_is_variable(arguments + 1) &&
                               table->Lookup(arguments + 2, camera_kind, camera);
        const bool by_person = PL_is_variable(arguments + 1) &&
                               table->Lookup(arguments + 3, person_kind, person);
        return Walk(
            next, end,
            [&](std::size_t i) {
                const TBoxTable::TMove& move = moves[i];
                return (by_camera && ((move.kinds & 7u) != camera_kind || move.camera != camera)) ||
                       (by_person && ((move.kinds >> 3 & 7u) != person_kind || move.person != person));
            },
            [&](std::size_t i) { return table->UnifyMove(kind, i, arguments + 1); });
    }

};

TBoxTable* TBoxForeign::table = nullptr;
atom_t TBoxForeign::kinds[TBoxTable::kKinds] = {};

// Makes table the one the predicates read and registers them in module user. The atoms must stand
// in the order of KindOfType: head is 0, hand is 1. The engine has to be initialised before this.
void TBoxTable::Install(TBoxTable* table) {
    TBoxForeign::table = table;
    TBoxForeign::kinds[0] = PL_new_atom("head");
    TBoxForeign::kinds[1] = PL_new_atom("hand");
    PL_register_foreign_in_module("user", "host_boxes", 1,
                                  reinterpret_cast<pl_function_t>(&TBoxForeign::Boxes),
                                  PL_FA_VARARGS);
    // With PL_FA_VARARGS the function gets the first of consecutive argument references, an arity
    // and a control handle. The two predicates that can return several rows also need
    // PL_FA_NONDETERMINISTIC, or they could not leave a choice point.
    PL_register_foreign_in_module("user", "host_box", 11,
                                  reinterpret_cast<pl_function_t>(&TBoxForeign::Box),
                                  PL_FA_VARARGS | PL_FA_NONDETERMINISTIC);
    PL_register_foreign_in_module("user", "host_moves_reset", 1,
                                  reinterpret_cast<pl_function_t>(&TBoxForeign::MovesReset),
                                  PL_FA_VARARGS);
    PL_register_foreign_in_module("user", "host_move_add", 5,
                                  reinterpret_cast<pl_function_t>(&TBoxForeign::MoveAdd),
                                  PL_FA_VARARGS);
    PL_register_foreign_in_module("user", "host_move", 5,
                                  reinterpret_cast<pl_function_t>(&TBoxForeign::Move),
                                  PL_FA_VARARGS | PL_FA_NONDETERMINISTIC);
}

// The predicates stay registered. With no table KindOf returns -1, so they fail, and host_boxes
// gives an empty list.
void TBoxTable::Uninstall() { TBoxForeign::table = nullptr; }
