// The compact forms of an event's text and parameters, and the process's pool of parameter
// names.
//
// A parameter block: varint count, varint length of the entries, the entries. An entry: varint
// name id, a tag byte, the value. Tag 0: varint length and the bytes. Tag 1 + d (d fraction
// digits): a zigzag varint of the decimal's digits without its point, for texts of the form
// -?(0|[1-9][0-9]*)(\.[0-9]+)? with at most 18 digits and not a negative zero: exactly those
// are written back as the same text.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <unordered_map>

#include "events/events.h"
#include "platform/textcase.h"

namespace ee {
namespace {

// ---- name pool ----

class TNamePool {
public:
    uint32_t Intern(std::string_view name)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (const auto found = ids_.find(name); found != ids_.end()) return found->second;
        const uint32_t id = count_;
        const size_t chunk = id >> kChunkBits;
        if (chunk >= kChunks) throw std::length_error("too many parameter names");
        std::string* entries = chunks_[chunk].load(std::memory_order_relaxed);
        if (!entries) {
            entries = new std::string[kChunkSize];
            chunks_[chunk].store(entries, std::memory_order_release);
        }
        std::string& stored = entries[id & (kChunkSize - 1)];
        stored.assign(name);
        ids_.emplace(std::string_view(stored), id);
        ++count_;
        return id;
    }

    // Entries never move, so a name is read without the lock by whoever holds its id.
    std::string_view Name(uint32_t id) const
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

TNamePool& Pool()
{
    // Never destroyed: events of static containers may outlive any destruction order.
    static TNamePool* const pool = new TNamePool;
    return *pool;
}

// The last few names interned on this thread: a document repeats the same handful.
uint32_t CachedIntern(std::string_view name)
{
    struct TEntry {
        std::string name;
        uint32_t id = 0;
    };
    thread_local std::array<TEntry, 16> cache;
    thread_local size_t next = 0;
    for (const TEntry& entry : cache)
        if (!entry.name.empty() && entry.name == name) return entry.id;
    const uint32_t id = Pool().Intern(name);
    if (!name.empty()) {
        cache[next] = {std::string(name), id};
        next = (next + 1) % cache.size();
    }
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

void PutEntry(std::string& out, uint32_t name, std::string_view value)
{
    PutVarint(out, name);
    int64_t number;
    unsigned fraction;
    if (AsDecimal(value, number, fraction)) {
        out += char(1 + fraction);
        PutVarint(out, (uint64_t(number) << 1) ^ uint64_t(number >> 63));
    } else {
        out += char(0);
        PutVarint(out, value.size());
        out.append(value);
    }
}

// One decoded entry; a number's text is written into the entry's own buffer.
struct TEntry {
    uint32_t name = 0;
    std::string_view value;
    char buffer[24];
};

const unsigned char* ReadEntry(const unsigned char* at, TEntry& entry)
{
    entry.name = uint32_t(GetVarint(at));
    const unsigned tag = *at++;
    if (tag == 0) {
        const size_t length = size_t(GetVarint(at));
        entry.value = std::string_view(reinterpret_cast<const char*>(at), length);
        return at + length;
    }
    const uint64_t zigzag = GetVarint(at);
    const int64_t number = int64_t(zigzag >> 1) ^ -int64_t(zigzag & 1);
    entry.value = std::string_view(entry.buffer, DecimalText(number, tag - 1, entry.buffer));
    return at;
}

const unsigned char* SkipEntry(const unsigned char* at)
{
    GetVarint(at);
    const unsigned tag = *at++;
    if (tag == 0) {
        const size_t length = size_t(GetVarint(at));
        return at + length;
    }
    GetVarint(at);
    return at;
}

struct THeader {
    size_t count = 0;
    size_t bytes = 0;
    const unsigned char* entries = nullptr;
};

THeader ReadHeader(const unsigned char* data)
{
    THeader header;
    if (!data) return header;
    const unsigned char* at = data;
    header.count = size_t(GetVarint(at));
    header.bytes = size_t(GetVarint(at));
    header.entries = at;
    return header;
}

// A block of count entries: null when there are none.
unsigned char* MakeBlock(size_t count, std::string_view entries)
{
    if (count == 0) return nullptr;
    std::string header;
    PutVarint(header, count);
    PutVarint(header, entries.size());
    auto* block = static_cast<unsigned char*>(std::malloc(header.size() + entries.size()));
    if (!block) throw std::bad_alloc();
    std::memcpy(block, header.data(), header.size());
    std::memcpy(block + header.size(), entries.data(), entries.size());
    return block;
}

size_t BlockSize(const unsigned char* data)
{
    if (!data) return 0;
    const THeader header = ReadHeader(data);
    return size_t(header.entries - data) + header.bytes;
}

unsigned char* CopyBlock(const unsigned char* data)
{
    if (!data) return nullptr;
    const size_t size = BlockSize(data);
    auto* block = static_cast<unsigned char*>(std::malloc(size));
    if (!block) throw std::bad_alloc();
    std::memcpy(block, data, size);
    return block;
}

}  // namespace

uint32_t InternName(std::string_view name) { return CachedIntern(name); }

std::string_view InternedName(uint32_t id) { return Pool().Name(id); }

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

TEventText::~TEventText() { std::free(data_); }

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
        replacement = static_cast<char*>(std::malloc(sizeof length + text.size()));
        if (!replacement) throw std::bad_alloc();
        std::memcpy(replacement, &length, sizeof length);
        std::memcpy(replacement + sizeof length, text.data(), text.size());
    }
    std::free(data_);
    data_ = replacement;
}

std::ostream& operator<<(std::ostream& out, const TEventText& text) { return out << text.View(); }

// ---- TEventParameters ----

void TEventParameters::TBuilder::Add(std::string_view name, std::string_view value)
{
    PutEntry(bytes_, InternName(name), value);
    ++count_;
}

TEventParameters TEventParameters::TBuilder::Take()
{
    TEventParameters list;
    list.data_ = MakeBlock(count_, bytes_);
    Clear();
    return list;
}

void TEventParameters::TBuilder::Clear()
{
    bytes_.clear();
    count_ = 0;
}

TParameter TEventParameters::const_iterator::operator*() const
{
    TEntry entry;
    ReadEntry(at_, entry);
    return {std::string(InternedName(entry.name)), std::string(entry.value)};
}

TEventParameters::const_iterator& TEventParameters::const_iterator::operator++()
{
    at_ = SkipEntry(at_);
    return *this;
}

TEventParameters::TEventParameters(const TParameters& list) { Assign(list.data(), list.size()); }

TEventParameters::TEventParameters(std::initializer_list<TParameter> list) { Assign(list.begin(), list.size()); }

TEventParameters::TEventParameters(const TEventParameters& other) : data_(CopyBlock(other.data_)) {}

TEventParameters& TEventParameters::operator=(const TEventParameters& other)
{
    if (this != &other) {
        unsigned char* copy = CopyBlock(other.data_);
        std::free(data_);
        data_ = copy;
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

TEventParameters::~TEventParameters() { std::free(data_); }

void TEventParameters::Assign(const TParameter* first, size_t count)
{
    std::string bytes;
    for (size_t i = 0; i < count; ++i) PutEntry(bytes, InternName(first[i].Name), first[i].Value);
    unsigned char* block = MakeBlock(count, bytes);
    std::free(data_);
    data_ = block;
}

size_t TEventParameters::size() const { return ReadHeader(data_).count; }

void TEventParameters::clear()
{
    std::free(data_);
    data_ = nullptr;
}

void TEventParameters::Add(std::string_view name, std::string_view value)
{
    const THeader header = ReadHeader(data_);
    std::string bytes;
    if (header.entries) bytes.assign(reinterpret_cast<const char*>(header.entries), header.bytes);
    PutEntry(bytes, InternName(name), value);
    unsigned char* block = MakeBlock(header.count + 1, bytes);
    std::free(data_);
    data_ = block;
}

int TEventParameters::Find(std::string_view name, TPrefix prefix) const
{
    const THeader header = ReadHeader(data_);
    if (header.count == 0) return -1;
    const std::string_view p = prefix.Text();
    std::string full;
    if (!p.empty()) {
        full.reserve(p.size() + name.size());
        full.append(p).append(name);
        name = full;
    }
    const unsigned char* at = header.entries;
    for (size_t i = 0; i < header.count; ++i) {
        const unsigned char* next = at;
        const uint32_t id = uint32_t(GetVarint(next));
        if (platform::AnsiSameText(InternedName(id), name)) return int(i);
        at = SkipEntry(at);
    }
    return -1;
}

std::string_view TEventParameters::Name(size_t index) const
{
    const unsigned char* at = ReadHeader(data_).entries;
    for (size_t i = 0; i < index; ++i) at = SkipEntry(at);
    return InternedName(uint32_t(GetVarint(at)));
}

std::string TEventParameters::Value(size_t index) const
{
    const unsigned char* at = ReadHeader(data_).entries;
    for (size_t i = 0; i < index; ++i) at = SkipEntry(at);
    TEntry entry;
    ReadEntry(at, entry);
    return std::string(entry.value);
}

TParameter TEventParameters::operator[](size_t index) const
{
    return {std::string(Name(index)), Value(index)};
}

void TEventParameters::SetValue(size_t index, std::string_view value)
{
    const THeader header = ReadHeader(data_);
    std::string bytes;
    const unsigned char* at = header.entries;
    for (size_t i = 0; i < header.count; ++i) {
        const unsigned char* next = SkipEntry(at);
        if (i == index) {
            const unsigned char* name = at;
            PutEntry(bytes, uint32_t(GetVarint(name)), value);
        } else {
            bytes.append(reinterpret_cast<const char*>(at), size_t(next - at));
        }
        at = next;
    }
    unsigned char* block = MakeBlock(header.count, bytes);
    std::free(data_);
    data_ = block;
}

TEventParameters::const_iterator TEventParameters::begin() const
{
    return const_iterator(ReadHeader(data_).entries);
}

TEventParameters::const_iterator TEventParameters::end() const
{
    const THeader header = ReadHeader(data_);
    return const_iterator(header.entries ? header.entries + header.bytes : nullptr);
}

void TEventParameters::Visit(TVisitor visitor, void* context) const
{
    const THeader header = ReadHeader(data_);
    const unsigned char* at = header.entries;
    for (size_t i = 0; i < header.count; ++i) {
        TEntry entry;
        at = ReadEntry(at, entry);
        visitor(context, InternedName(entry.name), entry.value);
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

size_t TEventParameters::StorageBytes() const { return BlockSize(data_); }

bool operator==(const TEventParameters& a, const TEventParameters& b)
{
    // Equal texts make equal entries: names are interned by their bytes, and a value takes the
    // number form exactly when its text is the number's own.
    const size_t size = BlockSize(a.data_);
    return size == BlockSize(b.data_) && (size == 0 || std::memcmp(a.data_, b.data_, size) == 0);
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
