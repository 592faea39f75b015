#pragma once
// The heads and hands of a recording for the rules, kept in one compact table instead of one
// Prolog fact per event: a recording has one of each for every person, camera and frame, and
// as facts they cost far more than the events themselves. The rule base reads the table through
// two predicates that the bridge registers in the engine:
//
//   host_boxes(Kinds)      Kinds: the list of the kinds (head, hand) the host keeps in the table;
//                          their events are then not asserted as event facts
//   host_box(Kind, T, Camera, Object, CenterX, CenterY, MinX, MinY, MaxX, MaxY, Person)
//                          the boxes of Kind, with T bound those at T, in the order of their
//                          events; each value the term that the event's fact text reads as
//
// and, for the movements the rules compute for every step at init (head_move/4, hand_move/4):
//
//   host_moves_reset(Kind)                 forgets the movements of Kind
//   host_move_add(Kind, T, Camera, Person, D)   keeps one (T an integer)
//   host_move(Kind, T, Camera, Person, D)  the movements of Kind, with T bound those at T, in
//                                          the order they were added (by time)
//
// The table belongs to one engine: its atoms and records die with it (Forget).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <SWI-Prolog.h>

class TBoxTable {
public:
    static constexpr int kKinds = 2;  // 0 head, 1 hand
    static constexpr int kFields = 9;

    // The kind whose event facts are named "event_" + the type's term: 0 for a type named
    // "Head", 1 for "Hand" (any letter case); -1 for every other type.
    static int KindOfType(std::string_view type_name);

    enum class TAdded {
        Added,
        Missing,    // a parameter the rules read is missing: the event gives no box, as its fact
        Irregular,  // a value is no plain integer, decimal or name: add it with AddTerms
    };

    // One event's box from its parameters (a list of items with Name and Value texts).
    template <class TParameterList>
    TAdded Add(int kind, std::int32_t time, const TParameterList& parameters) {
        TPending pending;
        for (const auto& parameter : parameters)
            Offer(pending, parameter.Name, parameter.Value);
        return Finish(kind, time, pending);
    }

    // One event's box from the list of (Name, Value) pairs of its parsed fact, looked up as
    // the rules look up a parameter. False when a parameter is missing.
    bool AddTerms(int kind, std::int32_t time, term_t pairs);

    // Orders the boxes by time for the lookups (a document's events come so already); after
    // the last Add and before the rules read the table. With the recording's step, a box moves
    // to the first multiple of it at or after its time, and the newest of a camera, object and
    // person there stands for the others, as the rules keep the heads and hands they import.
    void Seal(std::int32_t step = 0);

    // Marks a kind as kept (host_boxes lists it), even when it gets no box.
    void Keep(int kind) { kept_[kind] = true; }
    bool Kept(int kind) const { return kept_[kind]; }
    std::size_t Count(int kind) const { return boxes_[kind].size(); }

    // Releases the atoms and records; needs the engine they belong to.
    void Clear();
    // Drops everything without releasing it, after the engine has gone.
    void Forget();

    // Registers host_boxes/1 and host_box/11 in module user of the running engine, answering
    // from table until Uninstall (then as a table that keeps nothing).
    static void Install(TBoxTable* table);
    static void Uninstall();

    TBoxTable() = default;
    ~TBoxTable() { Forget(); }
    TBoxTable(const TBoxTable&) = delete;
    TBoxTable& operator=(const TBoxTable&) = delete;

private:
    // A value: an int32, a decimal as an int32 with 1 to 4 places, or an index into the
    // atoms, the doubles or the records.
    enum TValueKind : std::uint32_t {
        kInteger = 0,
        kDecimal1 = 1,  // up to kDecimal1 + 3
        kAtom = 5,
        kDouble = 6,
        kRecord = 7,
    };
    // A box is 24 bytes: its value kinds (3 bits a field) are one of a few shapes, and its
    // values fit 16 bits (pixels with a decimal place do). Any other box lies in wide_, and
    // the first two values hold its index there.
    struct TBox {
        std::int32_t time;
        std::uint16_t shape;
        std::int16_t values[kFields];
    };
    struct TWideBox {
        std::uint32_t kinds;
        std::int32_t values[kFields];
    };
    static constexpr std::uint16_t kWide = 0xFFFF;
    struct TPending {
        std::uint32_t kinds = 0;
        std::int32_t values[kFields] = {};
        std::uint32_t found = 0;  // a bit a field
        bool irregular = false;
    };

    void Offer(TPending& pending, std::string_view name, std::string_view value);
    TAdded Finish(int kind, std::int32_t time, const TPending& pending);
    void Push(int kind, std::int32_t time, const TPending& pending);
    std::int32_t AtomIndex(std::string_view text);
    std::int32_t AtomIndex(atom_t atom);
    bool UnifyValue(term_t term, std::uint32_t kind, std::int32_t value) const;
    bool SameOwner(const TBox& a, const TBox& b) const;
    void SnapToSteps(std::vector<TBox>& boxes, std::int32_t step);
    std::uint32_t KindsOf(const TBox& box) const;
    std::int32_t ValueOf(const TBox& box, int field) const;
    const TWideBox& WideOf(const TBox& box) const;

    friend struct TBoxForeign;
    bool Unify(int kind, std::size_t index, term_t time_and_values) const;

    std::vector<TBox> boxes_[kKinds];
    bool sorted_[kKinds] = {true, true};
    bool kept_[kKinds] = {false, false};
    // A movement of a person in a camera at a step (head_move/4, hand_move/4), 24 bytes.
    struct TMove {
        double d;  // or a record's index, with kMoveRecord
        std::int32_t time;
        std::int32_t camera;
        std::int32_t person;
        std::uint8_t kinds;  // camera's, person's, kMoveRecord
    };
    static constexpr std::uint8_t kMoveRecord = 0x40;
    void Encode(term_t value, std::uint32_t& kind, std::int32_t& number);
    bool Lookup(term_t value, std::uint32_t& kind, std::int32_t& number) const;
    void AddMove(int kind, std::int32_t time, term_t camera, term_t person, term_t d);
    bool UnifyMove(int kind, std::size_t index, term_t time_and_values) const;

    std::vector<TMove> moves_[kKinds];

    // Where each step's entries begin (slots[k]: the first at or after k * step_), so that a
    // lookup by time costs no search; empty when some time is no multiple of the step.
    template <class TEntry>
    static std::vector<std::uint32_t> StepSlots(const std::vector<TEntry>& entries, std::int32_t step);
    template <class TEntry>
    std::pair<std::size_t, std::size_t> AtTime(const std::vector<TEntry>& entries,
                                               const std::vector<std::uint32_t>& slots,
                                               std::int64_t time) const;
    const std::vector<std::uint32_t>& MoveSlots(int kind);
    std::int32_t step_ = 0;
    std::vector<std::uint32_t> box_slots_[kKinds];
    std::vector<std::uint32_t> move_slots_[kKinds];
    bool move_slots_ready_[kKinds] = {false, false};
    std::vector<std::uint32_t> shapes_;
    std::unordered_map<std::uint32_t, std::uint16_t> shape_index_;
    std::vector<TWideBox> wide_;
    std::vector<atom_t> atoms_;
    std::unordered_map<std::string, std::int32_t> atom_index_;
    std::vector<double> doubles_;
    std::vector<record_t> records_;
};
