// The compact forms of an event's text and parameters, and the process's pools of parameter
// names and list shapes.
//
// A list's shape is its sequence of (name id, kind) entries; the events of one producer share
// a few shapes ("Camera", "Object", "CenterX", ... with the same kinds), so each is kept once.
// Kinds: 0 a text, stored as varint length and bytes; 0x80 + n a text of n bytes (n < 32),
// stored as its bytes; 1 + d, or 0x40 + 1 + d when negative, a decimal with d fraction digits,
// stored as a varint of its digits without sign and point. Exactly the texts of the form
// -?(0|[1-9][0-9]*)(\.[0-9]+)? with at most 18 digits that are no negative zero are decimals,
// and they are written back as the same text. A list's block: varint shape id, the values in
// order.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory_resource>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <unordered_map>

#include "events/events.h"
#include "platform/textcase.h"

namespace ee {
namespace {

// ---- pools ----

// Texts kept once each, numbered in order of arrival. Entries never move, so whoever holds an
// id reads its text without the lock.
class TPool {
public:
    uint32_t Intern(std::string_view text)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (const auto found = ids_.find(text); found != ids_.end()) return found->second;
        const uint32_t id = count_;
        const size_t chunk = id >> kChunkBits;
        if (chunk >= kChunks) throw std::length_error("too many parameter names or lists");
        std::string* entries = chunks_[chunk].load(std::memory_order_relaxed);
        if (!entries) {
            entries = new std::string[kChunkSize];
            chunks_[chunk].store(entries, std::memory_order_release);
        }
        std::string& stored = entries[id & (kChunkSize - 1)];
        stored.assign(text);
        ids_.emplace(std::string_view(stored), id);
        ++count_;
        return id;
    }

    std::string_view Text(uint32_t id) const
    {
        return chunks_[id >> kChunkBits].load(std::memory_order_acquire)[id & (kChunkSize - 1)];
    }

private:
    static constexpr unsigned kChunkBits = 12;
    static constexpr size_t kChunkSize = size_t(1) << kChunkBits;
    static constexpr size_t kChunks = 4096;
    std::mutex mutex_;
    std::unordered_map<std::string_view, uint32_t> ids_;
    std::array<std::atomic<std::string*>, kChunks> chunks_{};
    uint32_t count_ = 0;
};

// Never destroyed: events of static containers may outlive any order of destruction.
TPool& Names()
{
    static TPool* const pool = new TPool;
    return *pool;
}

TPool& Shapes()
{
    static TPool* const pool = new TPool;
    return *pool;
}

// Events, parameter blocks and texts are small and many: pools by size class hold them without
// the general allocator's header and its rounding to 16 bytes.
std::pmr::memory_resource& Store()
{
    // Chunks of a bounded number of blocks, so that the last chunk of a size leaves little unused.
    static std::pmr::memory_resource* const store =
        new std::pmr::synchronized_pool_resource(std::pmr::pool_options{4096, 0});
    return *store;
}

constexpr size_t kAlignment = alignof(void*);  // enough for TEvent; blocks and texts are bytes

void* Allocate(size_t bytes) { return Store().allocate(bytes, kAlignment); }

void Free(void* data, size_t bytes)
{
    if (data) Store().deallocate(data, bytes, kAlignment);
}

// The last few texts interned on this thread: a document repeats the same handful.
template <TPool& (*PoolOf)()>
uint32_t CachedIntern(std::string_view text)
{
    struct TEntry {
        std::string text;
        uint32_t id = 0;
        bool used = false;
    };
    thread_local std::array<TEntry, 16> cache;
    thread_local size_t next = 0;
    for (const TEntry& entry : cache)
        if (entry.used && entry.text == text) return entry.id;
    const uint32_t id = PoolOf().Intern(text);
    cache[next] = {std::string(text), id, true};
    next = (next + 1) % cache.size();
    return id;
}

// ---- bytes ----

void PutVarint(std::string& out, uint64_t value)
{
    while (value >= 0x80) {
        out += char((value & 0x7f) | 0x80);
        value >>= 7;
    }
    out += char(value);
}

uint64_t GetVarint(const unsigned char*& at)
{
    uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
        const unsigned char byte = *at++;
        value |= uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return value;
    }
}

const unsigned char* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

constexpr unsigned kMaxDigits = 18;
constexpr unsigned kMaxFraction = 17;

// The decimal a value spells and its fraction digits, when it is written back as the same text.
bool AsDecimal(std::string_view text, int64_t& number, unsigned& fraction)
{
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    const size_t integerStart = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const size_t integerDigits = i - integerStart;
    if (integerDigits == 0 || (integerDigits > 1 && text[integerStart] == '0')) return false;
    size_t fractionDigits = 0;
    if (i < text.size()) {
        if (text[i] != '.') return false;
        const size_t fractionStart = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        fractionDigits = i - fractionStart;
        if (fractionDigits == 0 || i != text.size()) return false;
    }
    if (integerDigits + fractionDigits > kMaxDigits || fractionDigits > kMaxFraction) return false;
    int64_t digits = 0;
    for (char c : text.substr(integerStart))
        if (c != '.') digits = digits * 10 + (c - '0');
    if (negative && digits == 0) return false;
    number = negative ? -digits : digits;
    fraction = unsigned(fractionDigits);
    return true;
}

// Writes the decimal's text into buffer (at least 24 bytes); returns its length.
size_t DecimalText(int64_t number, unsigned fraction, char* buffer)
{
    char digits[24];
    size_t count = 0;
    uint64_t magnitude = number < 0 ? uint64_t(0) - uint64_t(number) : uint64_t(number);
    do {
        digits[count++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    while (count < fraction + 1) digits[count++] = '0';
    size_t length = 0;
    if (number < 0) buffer[length++] = '-';
    for (size_t i = count; i-- > 0;) {
        buffer[length++] = digits[i];
        if (i == fraction && fraction > 0) buffer[length++] = '.';
    }
    return length;
}

constexpr unsigned kText = 0;
constexpr unsigned kShortText = 0x80;
constexpr unsigned kShortTextMax = 31;
constexpr unsigned kNegative = 0x40;

// A list being encoded: its shape's bytes and its values' bytes.
struct TEncoding {
    std::string shape;
    std::string values;
    size_t count = 0;

    void Add(uint32_t name, std::string_view value)
    {
        PutVarint(shape, name);
        int64_t number;
        unsigned fraction;
        if (AsDecimal(value, number, fraction)) {
            shape += char((number < 0 ? kNegative : 0) | (1 + fraction));
            PutVarint(values, number < 0 ? uint64_t(0) - uint64_t(number) : uint64_t(number));
        } else if (value.size() <= kShortTextMax) {
            shape += char(kShortText | value.size());
            values.append(value);
        } else {
            shape += char(kText);
            PutVarint(values, value.size());
            values.append(value);
        }
        ++count;
    }

    void Clear()
    {
        shape.clear();
        values.clear();
        count = 0;
    }
};

// A shape as stored: varint count, then its entries.
uint32_t ShapeId(const TEncoding& encoding)
{
    std::string key;
    key.reserve(encoding.shape.size() + 2);
    PutVarint(key, encoding.count);
    key += encoding.shape;
    return CachedIntern<Shapes>(key);
}

// Null when there are no entries.
unsigned char* MakeBlock(const TEncoding& encoding)
{
    if (encoding.count == 0) return nullptr;
    std::string header;
    PutVarint(header, ShapeId(encoding));
    auto* block = static_cast<unsigned char*>(Allocate(header.size() + encoding.values.size()));
    std::memcpy(block, header.data(), header.size());
    std::memcpy(block + header.size(), encoding.values.data(), encoding.values.size());
    return block;
}

// Walks a block's entries in order.
class TCursor {
public:
    explicit TCursor(const unsigned char* block)
    {
        if (!block) return;
        const unsigned char* at = block;
        const std::string_view shape = Shapes().Text(uint32_t(GetVarint(at)));
        values_ = at;
        shape_ = Bytes(shape);
        count_ = size_t(GetVarint(shape_));
    }

    // Within a block: the entry whose name and kind are at shape and whose value is at values.
    TCursor(const unsigned char* shape, const unsigned char* values) : shape_(shape), values_(values), count_(1) {}

    size_t Count() const { return count_; }
    const unsigned char* ShapeAt() const { return shape_; }
    const unsigned char* ValuesAt() const { return values_; }
    // Bytes of the whole block (header included).
    static size_t BlockSize(const unsigned char* block)
    {
        if (!block) return 0;
        TCursor cursor(block);
        while (!cursor.Done()) cursor.NextName();
        return size_t(cursor.values_ - block);
    }

    bool Done() const { return index_ == count_; }
    // The next entry: its name id, and its value's text (valid until the next call).
    uint32_t Next(std::string_view& value)
    {
        const uint32_t name = uint32_t(GetVarint(shape_));
        const unsigned kind = *shape_++;
        if (kind == kText || (kind & kShortText)) {
            const size_t length = kind == kText ? size_t(GetVarint(values_)) : kind & kShortTextMax;
            value = std::string_view(reinterpret_cast<const char*>(values_), length);
            values_ += length;
        } else {
            const uint64_t magnitude = GetVarint(values_);
            const int64_t number = (kind & kNegative) ? -int64_t(magnitude) : int64_t(magnitude);
            value = std::string_view(buffer_, DecimalText(number, (kind & ~kNegative) - 1, buffer_));
        }
        ++index_;
        return name;
    }
    // The next entry's name only.
    uint32_t NextName()
    {
        const uint32_t name = uint32_t(GetVarint(shape_));
        const unsigned kind = *shape_++;
        if (kind == kText) {
            const size_t length = size_t(GetVarint(values_));
            values_ += length;
        } else if (kind & kShortText) {
            values_ += kind & kShortTextMax;
        } else {
            GetVarint(values_);
        }
        ++index_;
        return name;
    }

private:
    const unsigned char* shape_ = nullptr;
    const unsigned char* values_ = nullptr;
    size_t count_ = 0;
    size_t index_ = 0;
    char buffer_[24];
};

void FreeBlock(unsigned char* block) { Free(block, TCursor::BlockSize(block)); }

unsigned char* CopyBlock(const unsigned char* data)
{
    if (!data) return nullptr;
    const size_t size = TCursor::BlockSize(data);
    auto* block = static_cast<unsigned char*>(Allocate(size));
    std::memcpy(block, data, size);
    return block;
}

// The block's entries added to encoding, change(index, value) giving the value each keeps.
template <typename Change>
void Reencode(const unsigned char* block, TEncoding& encoding, Change&& change)
{
    TCursor cursor(block);
    for (size_t i = 0; !cursor.Done(); ++i) {
        std::string_view value;
        const uint32_t name = cursor.Next(value);
        encoding.Add(name, change(i, value));
    }
}

// Puts block in the place of data, freeing the old one.
void Replace(unsigned char*& data, unsigned char* block)
{
    FreeBlock(data);
    data = block;
}

}  // namespace

uint32_t InternName(std::string_view name) { return CachedIntern<Names>(name); }

static_assert(alignof(TEvent) <= kAlignment);

void* TEvent::operator new(size_t bytes) { return Allocate(bytes); }

void TEvent::operator delete(void* event, size_t bytes) { Free(event, bytes); }

std::string_view InternedName(uint32_t id) { return Names().Text(id); }

// ---- TEventText ----

TEventText& TEventText::operator=(const TEventText& other)
{
    if (this != &other) Assign(other.View());
    return *this;
}

TEventText& TEventText::operator=(TEventText&& other) noexcept
{
    std::swap(data_, other.data_);
    return *this;
}

TEventText& TEventText::operator=(std::string_view text)
{
    Assign(text);
    return *this;
}

TEventText::~TEventText() { Free(data_, StoredSize()); }

size_t TEventText::StoredSize() const { return data_ ? sizeof(uint32_t) + View().size() : 0; }

std::string_view TEventText::View() const
{
    if (!data_) return {};
    uint32_t length;
    std::memcpy(&length, data_, sizeof length);
    return std::string_view(data_ + sizeof length, length);
}

void TEventText::Assign(std::string_view text)
{
    char* replacement = nullptr;
    if (!text.empty()) {
        if (text.size() > UINT32_MAX) throw std::length_error("event text too long");
        const uint32_t length = uint32_t(text.size());
        replacement = static_cast<char*>(Allocate(sizeof length + text.size()));
        std::memcpy(replacement, &length, sizeof length);
        std::memcpy(replacement + sizeof length, text.data(), text.size());
    }
    Free(data_, StoredSize());
    data_ = replacement;
}

std::ostream& operator<<(std::ostream& out, const TEventText& text) { return out << text.View(); }

// ---- TEventParameters ----

struct TEventParameters::TBuilder::TState : TEncoding {};

TEventParameters::TBuilder::TBuilder() : state_(std::make_unique<TState>()) {}

TEventParameters::TBuilder::~TBuilder() = default;

void TEventParameters::TBuilder::Add(std::string_view name, std::string_view value)
{
    state_->Add(InternName(name), value);
}

TEventParameters TEventParameters::TBuilder::Take()
{
    TEventParameters list;
    list.data_ = MakeBlock(*state_);
    Clear();
    return list;
}

void TEventParameters::TBuilder::Clear() { state_->Clear(); }

TParameter TEventParameters::const_iterator::operator*() const
{
    TCursor cursor(shape_, values_);
    std::string_view value;
    const uint32_t name = cursor.Next(value);
    return {std::string(InternedName(name)), std::string(value)};
}

TEventParameters::const_iterator& TEventParameters::const_iterator::operator++()
{
    TCursor cursor(shape_, values_);
    cursor.NextName();
    shape_ = cursor.ShapeAt();
    values_ = cursor.ValuesAt();
    ++index_;
    return *this;
}

TEventParameters::TEventParameters(const TParameters& list) { Assign(list.data(), list.size()); }

TEventParameters::TEventParameters(std::initializer_list<TParameter> list) { Assign(list.begin(), list.size()); }

TEventParameters::TEventParameters(const TEventParameters& other) : data_(CopyBlock(other.data_)) {}

TEventParameters& TEventParameters::operator=(const TEventParameters& other)
{
    if (this != &other) {
        Replace(data_, CopyBlock(other.data_));
    }
    return *this;
}

TEventParameters& TEventParameters::operator=(TEventParameters&& other) noexcept
{
    std::swap(data_, other.data_);
    return *this;
}

TEventParameters& TEventParameters::operator=(const TParameters& list)
{
    Assign(list.data(), list.size());
    return *this;
}

TEventParameters& TEventParameters::operator=(std::initializer_list<TParameter> list)
{
    Assign(list.begin(), list.size());
    return *this;
}

TEventParameters::~TEventParameters() { FreeBlock(data_); }

void TEventParameters::Assign(const TParameter* first, size_t count)
{
    TEncoding encoding;
    for (size_t i = 0; i < count; ++i) encoding.Add(InternName(first[i].Name), first[i].Value);
    Replace(data_, MakeBlock(encoding));
}

size_t TEventParameters::size() const { return TCursor(data_).Count(); }

void TEventParameters::clear()
{
    Replace(data_, nullptr);
}

void TEventParameters::Add(std::string_view name, std::string_view value)
{
    const uint32_t added = InternName(name);
    TEncoding encoding;
    Reencode(data_, encoding, [](size_t, std::string_view old) { return old; });
    encoding.Add(added, value);
    Replace(data_, MakeBlock(encoding));
}

int TEventParameters::Find(std::string_view name, TPrefix prefix) const
{
    if (!data_) return -1;
    const std::string_view p = prefix.Text();
    std::string full;
    if (!p.empty()) {
        full.reserve(p.size() + name.size());
        full.append(p).append(name);
        name = full;
    }
    TCursor cursor(data_);
    for (int i = 0; !cursor.Done(); ++i)
        if (platform::AnsiSameText(InternedName(cursor.NextName()), name)) return i;
    return -1;
}

std::string_view TEventParameters::Name(size_t index) const
{
    TCursor cursor(data_);
    for (size_t i = 0; i < index; ++i) cursor.NextName();
    return InternedName(cursor.NextName());
}

std::string TEventParameters::Value(size_t index) const
{
    TCursor cursor(data_);
    for (size_t i = 0; i < index; ++i) cursor.NextName();
    std::string_view value;
    cursor.Next(value);
    return std::string(value);
}

TParameter TEventParameters::operator[](size_t index) const
{
    return {std::string(Name(index)), Value(index)};
}

void TEventParameters::SetValue(size_t index, std::string_view value)
{
    TEncoding encoding;
    Reencode(data_, encoding, [&](size_t i, std::string_view old) { return i == index ? value : old; });
    Replace(data_, MakeBlock(encoding));
}

TEventParameters::const_iterator TEventParameters::begin() const
{
    const_iterator first;
    const TCursor cursor(data_);
    first.shape_ = cursor.ShapeAt();
    first.values_ = cursor.ValuesAt();
    return first;
}

TEventParameters::const_iterator TEventParameters::end() const
{
    const_iterator last;
    last.index_ = size();
    return last;
}

void TEventParameters::Visit(TVisitor visitor, void* context) const
{
    TCursor cursor(data_);
    while (!cursor.Done()) {
        std::string_view value;
        const uint32_t name = cursor.Next(value);
        visitor(context, InternedName(name), value);
    }
}

TParameters TEventParameters::List() const
{
    TParameters list;
    list.reserve(size());
    ForEach([&list](std::string_view name, std::string_view value) {
        list.push_back({std::string(name), std::string(value)});
    });
    return list;
}

bool operator==(const TEventParameters& a, const TEventParameters& b)
{
    // Equal texts make equal blocks: names and shapes are interned by their bytes, and a value
    // takes the number form exactly when its text is the number's own.
    const size_t size = TCursor::BlockSize(a.data_);
    return size == TCursor::BlockSize(b.data_) && (size == 0 || std::memcmp(a.data_, b.data_, size) == 0);
}

bool operator==(const TEventParameters& a, const TParameters& b)
{
    if (a.size() != b.size()) return false;
    size_t i = 0;
    bool same = true;
    a.ForEach([&](std::string_view name, std::string_view value) {
        same = same && name == b[i].Name && value == b[i].Value;
        ++i;
    });
    return same;
}

}  // namespace ee
