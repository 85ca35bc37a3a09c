// NAME
//   envelope - the SMTP envelope of one message, as the name file gives it
// SYNOPSIS
//   Envelope, RecipientList
// DESCRIPTION
//   Line 1 of the name file is the client's IPv4 address, or an IPv6 one
//   in brackets (optionally followed by a blank and more text), line 2 the HELO name, line 3 the
//   MAIL FROM address in angle brackets, line 4 is empty, and every further
//   line is one recipient. In message-only mode the envelope stays empty
//   and the message header supplies the sender. The recipients are kept
//   as places in one buffer (the name file's own bytes, when they come
//   from it), so that a name file of a million recipients costs its own
//   size and 8 bytes per recipient, not a string per recipient (16 bytes
//   for the recipients of a buffer beyond 4 GiB); the places of a name
//   file's recipients are found only when a recipient other than the last
//   is first asked for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vorlix {

// The places of recipients in a buffer: 8 bytes each while they fit in
// 32 bits; the first one that does not turns every place kept so far into
// a wide one of 16 bytes.
class RecipientPlaces {
  public:
    void add(std::size_t start, std::size_t length) {
        // A place lies within a buffer: start + length cannot overflow.
        if (!widened_ && start + length <= UINT32_MAX) {
            narrow_.push_back(
                {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length)});
            return;
        }
        if (!widened_) widen();
        wide_.push_back({start, length});
    }
    void reserve(std::size_t count) { narrow_.reserve(count); }
    std::size_t size() const { return widened_ ? wide_.size() : narrow_.size(); }
    std::string_view in(std::string_view buffer, std::size_t i) const {
        if (!widened_) return buffer.substr(narrow_[i].start, narrow_[i].length);
        return buffer.substr(wide_[i].start, wide_[i].length);
    }

  private:
    struct NarrowPlace {
        std::uint32_t start = 0;
        std::uint32_t length = 0;
    };
    struct WidePlace {
        std::size_t start = 0;
        std::size_t length = 0;
    };
    void widen() {
        widened_ = true;
        wide_.reserve(narrow_.capacity() > narrow_.size() ? narrow_.capacity()
                                                          : narrow_.size() + 1);
        for (const NarrowPlace& place : narrow_) wide_.push_back({place.start, place.length});
        narrow_ = {};
    }
    std::vector<NarrowPlace, platform::BlockAllocator<NarrowPlace>> narrow_;
    std::vector<WidePlace, platform::BlockAllocator<WidePlace>> wide_;
    bool widened_ = false;
};

class RecipientList {
  public:
    // A recipient of `length` bytes at `start` of the buffer that is
    // handed over later (adopt), or of the buffer as it stands.
    void add_place(std::size_t start, std::size_t length) {
        find_places();
        places_.add(start, length);
    }
    void reserve(std::size_t count) { places_.reserve(count); }
    // The buffer that the places added so far point into (the list holds
    // no bytes of its own yet).
    void adopt(platform::FileBytes buffer) { buffer_ = std::move(buffer); }

    // The places of `count` recipients of the buffer, found only when a
    // recipient other than the last one is first asked for: `find` adds
    // them to the places it is given, as the first reading of the buffer
    // found them (most runs only ever ask for the number of recipients
    // and the last one).
    struct Finder {
        void (*find)(std::string_view buffer, const Finder& finder,
                     RecipientPlaces& places) = nullptr;
        std::size_t from = 0;       // where the first recipient line starts
        std::size_t remaining = 0;  // what the walk counts down from
        std::size_t count = 0;
    };
    void adopt(platform::FileBytes buffer, const Finder& finder, std::size_t last_start,
               std::size_t last_length) {
        buffer_ = std::move(buffer);
        finder_ = finder;
        last_ = {last_start, last_length};
    }

    // A recipient with its own bytes, appended to the buffer.
    void push_back(std::string_view recipient) {
        add_place(buffer_.size(), recipient.size());
        buffer_.append(recipient);
    }

    std::size_t size() const { return finder_.find != nullptr ? finder_.count : places_.size(); }
    bool empty() const { return size() == 0; }
    std::string_view operator[](std::size_t i) const {
        find_places();
        return places_.in(buffer_.view(), i);
    }
    std::string_view back() const {
        if (finder_.find != nullptr) return buffer_.view().substr(last_.first, last_.second);
        return (*this)[size() - 1];
    }

    class Iterator {
      public:
        Iterator(const RecipientList& list, std::size_t at) : list_(&list), at_(at) {}
        std::string_view operator*() const { return (*list_)[at_]; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const Iterator& other) const = default;

      private:
        const RecipientList* list_;
        std::size_t at_;
    };
    Iterator begin() const { return {*this, 0}; }
    Iterator end() const { return {*this, size()}; }

    bool operator==(const RecipientList& other) const {
        if (size() != other.size()) return false;
        for (std::size_t i = 0; i < size(); ++i)
            if ((*this)[i] != other[i]) return false;
        return true;
    }

  private:
    void find_places() const {
        if (finder_.find == nullptr) return;
        const Finder finder = finder_;
        finder_ = {};
        places_.reserve(finder.count);
        finder.find(buffer_.view(), finder, places_);
    }

    platform::FileBytes buffer_;
    // Filled when first asked for, as the list is read.
    mutable RecipientPlaces places_;
    mutable Finder finder_;
    std::pair<std::size_t, std::size_t> last_;  // start and length, while finder_ is set
};

using Ipv6Address = std::array<std::uint8_t, 16>;  // network byte order

struct Envelope {
    std::string ip_line;
    std::string helo;
    std::uint32_t client_ip = 0;  // first octet in the high byte; 0 when malformed
    // An IPv6 client that is not an IPv4-mapped address (client_ip is then
    // 0); the bombing record counts its prefix.
    std::optional<Ipv6Address> client_ipv6;
    std::string ip_line_rest;           // the text after the first blank of the file
    std::optional<std::string> sender;  // without its angle brackets; absent or empty
    RecipientList recipients;
    std::int32_t recipient_count = 0;
    std::int32_t self_addressed = 0;  // 0 no, 2 first recipient, 1 a later one
};

}  // namespace vorlix
