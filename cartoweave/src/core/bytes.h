#pragma once
// Raw bytes as the engine passes them around (tiles, directories, files).
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace cartoweave {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Bytes that are never written again once made, shared by every holder: a
// tile's body goes from the network reply through the loads, caches and
// preparation as one buffer, handed on by reference count. The count is
// atomic, so holders on other threads may keep it.
class SharedBytes {
public:
    SharedBytes() = default;
    // Takes the buffer over without copying it.
    SharedBytes(Bytes bytes)  // NOLINT(google-explicit-constructor): a fresh buffer is shared as it is
        : _buffer(bytes.empty() ? nullptr : std::make_shared<Bytes>(std::move(bytes))) {}

    SharedBytes(std::initializer_list<std::uint8_t> bytes) : SharedBytes(Bytes(bytes)) {}

    const std::uint8_t* data() const { return _buffer ? _buffer->data() : nullptr; }
    std::size_t size() const { return _buffer ? _buffer->size() : 0; }
    bool empty() const { return size() == 0; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size(); }
    std::uint8_t operator[](std::size_t i) const { return (*_buffer)[i]; }

    ByteView view() const { return {data(), size()}; }
    operator ByteView() const { return view(); }  // NOLINT(google-explicit-constructor): a view costs nothing

    // A buffer of one's own: moved out when this is its only holder, copied
    // otherwise.
    Bytes release() && {
        if (!_buffer) return {};
        Bytes out = _buffer.use_count() == 1 ? std::move(*_buffer) : Bytes(*_buffer);
        _buffer.reset();
        return out;
    }
    Bytes copy() const { return _buffer ? Bytes(*_buffer) : Bytes(); }

    // The same buffer, not merely equal bytes.
    bool sharesBufferWith(const SharedBytes& other) const { return _buffer && _buffer == other._buffer; }
    long holders() const { return _buffer.use_count(); }

    friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
        return a._buffer == b._buffer || std::ranges::equal(a.view(), b.view());
    }
    friend bool operator==(const SharedBytes& a, const Bytes& b) { return std::ranges::equal(a.view(), b); }

private:
    // Not const only so that a sole holder can move it out; never written.
    std::shared_ptr<Bytes> _buffer;
};

}  // namespace cartoweave
