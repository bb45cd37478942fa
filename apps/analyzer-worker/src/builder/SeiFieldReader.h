#pragma once

// What the SEI payload decoders share: reads of bit-reader fields that end the decoding of a
// payload, or leave one field out, where the bytes run short, and the list they fill.

#include "builder/SeiPayloadFields.h"

#include "bit_reader.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexilo::analyzer::sei {

using Entries = std::vector<analysis::SyntaxElementInfo>;
using hevc::BitReader;

inline constexpr unsigned kMaxFieldBits = 64;

// u(n) for n up to 64: the mantissas of reference displays can be wider than one syntax read.
// A field longer than what is left fails without moving, so that later fields still read.
std::optional<std::uint64_t> readBits(BitReader& reader, unsigned n);
std::optional<std::uint64_t> readUe(BitReader& reader);
std::optional<std::int64_t> readSe(BitReader& reader);

// Whether the payload holds data after the reader's position other than the bits that end
// it (its last one bit and the zero bits after it).
bool moreDataBeforeTrailingBits(const BitReader& reader, std::span<const std::uint8_t> payload);

// Collects entries up to the cap; names carry their array indices.
class EntrySink {
public:
    EntrySink(Entries& entries, bool& overflow) : entries_(entries), overflow_(overflow) { }

    void add(std::string name, std::int64_t value, std::string displayValue = {})
    {
        if (entries_.size() >= kMaxSeiSyntaxElements) {
            overflow_ = true;
            return;
        }
        entries_.push_back({std::move(name), value, std::move(displayValue)});
    }

    void add(std::string name, std::uint64_t value) { add(std::move(name), static_cast<std::int64_t>(value)); }

private:
    Entries& entries_;
    bool& overflow_;
};

template <typename... Indices>
std::string indexed(const char* name, Indices... indices)
{
    std::string text = name;
    const auto appendIndex = [&text](auto index) {
        text += '[';
        text += std::to_string(index);
        text += ']';
    };
    (appendIndex(indices), ...);
    return text;
}

enum class Coding { Bits, Ue, Se };
enum class OnFailure { Stop, Skip };

// One bit-reader field of a syntax table.
struct Field {
    const char* name;
    Coding coding;
    unsigned bits;
    OnFailure onFailure;
};

// Reads fields in table order. Returns false when a stop field failed; `values` gets
// each field's value (0 for a skipped one) for the conditions that follow.
class FieldReader {
public:
    FieldReader(BitReader& reader, EntrySink& sink) : reader_(reader), sink_(sink) { }

    // Reads one field under `name` (the table name plus indices).
    bool read(const Field& field, const std::string& name, std::int64_t& value)
    {
        value = 0;
        const std::optional<std::int64_t> read = readValue(field);
        if (!read) {
            return field.onFailure == OnFailure::Skip;
        }
        value = *read;
        sink_.add(name, value);
        return true;
    }

    bool read(const Field& field, std::int64_t& value) { return read(field, field.name, value); }

    bool read(const Field& field)
    {
        std::int64_t ignored = 0;
        return read(field, ignored);
    }

    template <std::size_t N>
    bool readAll(const Field (&fields)[N], std::array<std::int64_t, N>* values = nullptr)
    {
        for (std::size_t i = 0; i < N; ++i) {
            std::int64_t value = 0;
            if (!read(fields[i], value)) {
                return false;
            }
            if (values != nullptr) {
                (*values)[i] = value;
            }
        }
        return true;
    }

    std::optional<std::int64_t> readValue(const Field& field)
    {
        switch (field.coding) {
        case Coding::Bits: {
            const auto bits = readBits(reader_, field.bits);
            return bits ? std::optional<std::int64_t>(static_cast<std::int64_t>(*bits)) : std::nullopt;
        }
        case Coding::Ue: {
            const auto ue = readUe(reader_);
            return ue ? std::optional<std::int64_t>(static_cast<std::int64_t>(*ue)) : std::nullopt;
        }
        case Coding::Se:
            return readSe(reader_);
        }
        return std::nullopt;
    }

    BitReader& bits() { return reader_; }
    EntrySink& sink() { return sink_; }

private:
    BitReader& reader_;
    EntrySink& sink_;
};

constexpr Field bitsField(const char* name, unsigned bits, OnFailure onFailure)
{
    return Field{name, Coding::Bits, bits, onFailure};
}

} // namespace vexilo::analyzer::sei
