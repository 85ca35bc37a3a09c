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
//   for the recipients of a buffer beyond 4 GiB).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vorlix {

class RecipientList {
  public:
    // A recipient of `length` bytes at `start` of the buffer that is
    // handed over later (adopt), or of the buffer as it stands.
    void add_place(std::size_t start, std::size_t length) {
        if (wide_.empty() && start <= UINT32_MAX && length <= UINT32_MAX - start) {
            narrow_.push_back(
                {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length)});
            return;
        }
        if (wide_.empty()) widen();
        wide_.push_back({start, length});
    }
    void reserve(std::size_t count) { narrow_.reserve(count); }
    // The buffer that the places added so far point into (the list holds
    // no bytes of its own yet).
    void adopt(platform::FileBytes buffer) { buffer_ = std::move(buffer); }
    // A recipient with its own bytes, appended to the buffer.
    void push_back(std::string_view recipient) {
        add_place(buffer_.size(), recipient.size());
        buffer_.append(recipient);
    }

    std::size_t size() const { return wide_.empty() ? narrow_.size() : wide_.size(); }
    bool empty() const { return size() == 0; }
    std::string_view operator[](std::size_t i) const {
        if (wide_.empty()) return buffer_.view().substr(narrow_[i].start, narrow_[i].length);
        return buffer_.view().substr(wide_[i].start, wide_[i].length);
    }
    std::string_view back() const { return (*this)[size() - 1]; }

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
    struct NarrowPlace {
        std::uint32_t start = 0;
        std::uint32_t length = 0;
    };
    struct WidePlace {
        std::size_t start = 0;
        std::size_t length = 0;
    };
    // Every place is narrow until one does not fit; from then on all are
    // wide (and narrow_ is empty).
    void widen() {
        wide_.reserve(narrow_.capacity() > narrow_.size() ? narrow_.capacity()
                                                          : narrow_.size() + 1);
        for (const NarrowPlace& place : narrow_) wide_.push_back({place.start, place.length});
        narrow_ = {};
    }

    platform::FileBytes buffer_;
    std::vector<NarrowPlace, platform::BlockAllocator<NarrowPlace>> narrow_;
    std::vector<WidePlace, platform::BlockAllocator<WidePlace>> wide_;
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
