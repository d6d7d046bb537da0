/*
 * Plays either end of a YMODEM transfer as a state machine driven by the bytes the board prints.
 * send() only arms the sender and the board's 'C' starts it, while receive() sends its own 'C' at
 * once. Each later byte enters through on_byte, which passes it to the sender or receiver half
 * according to the state. There are no timers, so the peer repeats something only when a byte from
 * the board or a scripted fault calls for it. Both halves finish in end(), after which further
 * bytes are ignored.
 */
#include "ymodem_peer.h"

#include <algorithm>
#include <cstdlib>

namespace ymtest {

// Bitwise CRC with polynomial 0x1021, high bit first, starting from 0. A single byte 0x01 starts
// as 0x0100, reaches 0x8000 after seven shifts, and the eighth drops that bit and leaves 0x1021.
uint16_t crc16(const std::string& data) {
    uint16_t crc = 0;
    for (unsigned char c : data) {
        crc = static_cast<uint16_t>(crc ^ (c << 8));
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::string block(uint8_t number, const std::string& data, size_t size) {
    std::string padded = data.substr(0, size);
    padded.resize(size, '\x1A');
    const uint16_t crc = crc16(padded);
    std::string b;
    b += static_cast<char>(size == 1024 ? STX : SOH);
    b += static_cast<char>(number);
    b += static_cast<char>(0xFF - number);
    b += padded;
    b += static_cast<char>(crc >> 8);
    b += static_cast<char>(crc & 0xFF);
    return b;
}

std::string header(const std::string& name, const std::string& fields) {
    // The zero is built as a one-character string because appending the literal "\0" would add
    // nothing.
    return name + std::string(1, '\0') + fields;
}

YmodemPeer::YmodemPeer(sim::SerialPeer& line) : line_(line) {
    line_.set_listener(&YmodemPeer::on_byte, this);
}

YmodemPeer::~YmodemPeer() {
    line_.set_listener(nullptr, nullptr);
}

void YmodemPeer::out(const std::string& bytes) {
    line_.send(bytes);
}

void YmodemPeer::note(const std::string& what) {
    log_ += what + " ";
}

void YmodemPeer::end(bool finished, bool cancelled) {
    finished_ = finished;
    cancelled_ = cancelled;
    // The state is final before the callback runs, so on_end sees the result and any late bytes
    // are dropped.
    state_ = State::done;
    if (on_end) on_end();
}

void YmodemPeer::on_byte(void* self, uint8_t byte) {
    auto* p = static_cast<YmodemPeer*>(self);
    if (p->state_ == State::idle || p->state_ == State::done) return;
    if (p->matched_ < p->start_after_.size()) {
        const std::string& t = p->start_after_;
        // A mismatching byte may itself begin the text: waiting for "\r\n>", the input "\r\r\n>"
        // stays at one match on the second "\r" and still completes.
        p->matched_ = byte == static_cast<uint8_t>(t[p->matched_])
                          ? p->matched_ + 1
                          : (byte == static_cast<uint8_t>(t[0]) ? 1 : 0);
        return;
    }
    // Block data may contain the CAN value, so the receiver gets every byte and looks for cancels
    // only between blocks.
    if (p->state_ == State::wait_block) {
        p->receiver_byte(byte);
        return;
    }
    if (byte == CAN) {
        if (p->last_was_can_) {
            p->note("CANCELLED");
            p->end(false, true);
            return;
        }
        p->last_was_can_ = true;
        return;
    }
    p->last_was_can_ = false;
    p->sender_byte(byte);
}

// ---- sender ----

void YmodemPeer::send(std::vector<File> files, size_t block_size) {
    files_ = std::move(files);
    block_size_ = block_size;
    file_ = 0;
    state_ = State::wait_start;
}

void YmodemPeer::send_header() {
    const std::string data = file_ < files_.size() ? files_[file_].header : std::string();
    // One byte is kept for the zero that ends the fields: 127 bytes of header fit a 128-byte
    // block, 128 need a 1024-byte one. Past the last file the data is empty, and the all-zero
    // block ends the batch.
    const size_t size = data.size() + 1 > 128 ? 1024 : 128;
    in_flight_ = block(0, data, size);
    // A header is padded with zeros, not with the fill byte.
    for (size_t i = 3 + data.size(); i < 3 + size; ++i) in_flight_[i] = '\0';
    // block() computed its CRC over the 0x1A padding, so it must be redone after the zeros are in.
    const uint16_t crc = crc16(in_flight_.substr(3, size));
    in_flight_[3 + size] = static_cast<char>(crc >> 8);
    in_flight_[4 + size] = static_cast<char>(crc & 0xFF);
    note(file_ < files_.size() ? "header" : "batch-end");
    out(in_flight_);
    state_ = file_ < files_.size() ? State::wait_header_ack : State::wait_batch_end_ack;
}

void YmodemPeer::send_current() {
    const std::string& data = files_[file_].data;
    const size_t left = data.size() - offset_;
    // A tail of up to 896 bytes goes out in 128-byte blocks. With 1500 bytes, one 1024-byte block
    // leaves 476, sent as four small blocks with the last 36 bytes as padding.
    const size_t size = block_size_ == 1024 && left > 896 ? 1024 : 128;
    if (file_ == 0 && cancel_at == data_block_) {
        note("cancel");
        out(std::string(4, static_cast<char>(CAN)));
        end(false, false);
        return;
    }
    in_flight_ = block(number_, data.substr(offset_, size), size);
    // Faults are applied to this copy only; in_flight_ stays intact, so the answer to a NAK is a
    // good block.
    std::string wire = in_flight_;
    if (file_ == 0 && short_block == data_block_ && !shortened_) {
        shortened_ = true;
        wire.pop_back(); // a byte lost on the line
        note("short-" + std::to_string(data_block_));
    } else if (file_ == 0 && corrupt_block == data_block_ && !corrupted_) {
        corrupted_ = true;
        wire[wire.size() - 1] = static_cast<char>(wire.back() ^ 0x5A);
        note("corrupt-" + std::to_string(data_block_));
    } else {
        note("block-" + std::to_string(number_));
    }
    out(wire);
    state_ = State::wait_block_ack;
}

void YmodemPeer::next_block_or_eot() {
    const std::string& data = files_[file_].data;
    if (offset_ >= data.size()) {
        note("EOT");
        out(std::string(1, static_cast<char>(EOT)));
        state_ = State::wait_eot_ack;
        return;
    }
    // Raised before sending, so data starts at block 1. The wire number wraps from 255 to 0, while
    // data_block_ keeps counting for the fault settings.
    ++number_;
    if (file_ == 0) ++data_block_;
    send_current();
}

void YmodemPeer::sender_byte(uint8_t byte) {
    switch (state_) {
    case State::wait_start:
        if (byte == 'C') send_header();
        break;
    case State::wait_header_ack:
        if (byte == NAK) {
            note("NAK");
            out(in_flight_);
        } else if (byte == ACK) {
            note("ACK");
            if (send_header_twice && !header_repeated_) {
                header_repeated_ = true;
                note("header-again");
                out(in_flight_);
            } else {
                state_ = State::wait_data_request;
            }
        }
        break;
    case State::wait_data_request:
        if (byte == 'C') {
            note("C");
            offset_ = 0;
            number_ = 0;
            next_block_or_eot();
        }
        break;
    case State::wait_block_ack:
        if (byte == NAK) {
            note("NAK");
            out(in_flight_);
        } else if (byte == ACK) {
            ++acks_;
            // offset_ and number_ stay put, so the board sees the same block twice. The ignored
            // ACK is still counted in acks_.
            if (file_ == 0 && lose_ack_of == data_block_ && !lost_) {
                lost_ = true;
                note("ACK-lost");
                out(in_flight_);
                break;
            }
            const size_t size = static_cast<uint8_t>(in_flight_[0]) == STX ? 1024 : 128;
            // Advances by the full block size, padding included, so offset_ can pass the end of
            // the data: the 1500-byte file ends at 1536.
            offset_ += size;
            next_block_or_eot();
        }
        break;
    case State::wait_eot_ack:
        if (byte == NAK) {
            note("NAK");
            out(std::string(1, static_cast<char>(EOT)));
        } else if (byte == ACK) {
            note("ACK");
            // The next 'C' brings the following file's header, or the batch end when no file is
            // left.
            ++file_;
            state_ = State::wait_start;
        }
        break;
    case State::wait_batch_end_ack:
        if (byte == ACK) {
            note("ACK");
            end(true, false);
        } else if (byte == NAK) {
            out(in_flight_);
        }
        break;
    default:
        break;
    }
}

// ---- receiver ----

void YmodemPeer::receive() {
    state_ = State::wait_block;
    expected_ = 0;
    in_file_ = false;
    note("C");
    // This 'C' is sent once, so the board should already be waiting to send.
    out("C");
}

void YmodemPeer::receiver_byte(uint8_t byte) {
    if (rx_need_ > 0) {
        rx_ += static_cast<char>(byte);
        if (--rx_need_ == 0) receiver_block();
        return;
    }
    if (byte == SOH || byte == STX) {
        rx_.assign(1, static_cast<char>(byte));
        // Four more bytes than the data: number, complement and two CRC bytes. Until the count
        // reaches zero, each byte belongs to the block, whatever its value.
        rx_need_ = (byte == STX ? 1024 : 128) + 4;
        last_was_can_ = false;
    } else if (byte == EOT) {
        note("EOT");
        in_file_ = false;
        expected_ = 0;
        out(std::string(1, static_cast<char>(ACK)) + "C");
    } else if (byte == CAN) {
        if (last_was_can_) {
            note("CANCELLED");
            end(false, true);
            return;
        }
        last_was_can_ = true;
    } else {
        last_was_can_ = false;
    }
}

void YmodemPeer::receiver_block() {
    const size_t size = static_cast<uint8_t>(rx_[0]) == STX ? 1024 : 128;
    const uint8_t number = static_cast<uint8_t>(rx_[1]);
    const std::string data = rx_.substr(3, size);
    const uint16_t crc = static_cast<uint16_t>(static_cast<uint8_t>(rx_[3 + size]) << 8 |
                                               static_cast<uint8_t>(rx_[4 + size]));
    // A number and its complement always XOR to 0xFF, as 0x05 and 0xFA do.
    if ((number ^ static_cast<uint8_t>(rx_[2])) != 0xFF || crc16(data) != crc) {
        note("bad");
        out(std::string(1, static_cast<char>(NAK)));
        return;
    }
    if (!in_file_) {
        if (number != 0) {
            out(std::string(1, static_cast<char>(NAK)));
            return;
        }
        if (data[0] == '\0') {
            note("batch-end");
            out(std::string(1, static_cast<char>(ACK)));
            end(true, false);
            return;
        }
        Received r;
        r.name = data.substr(0, data.find('\0'));
        const size_t fields = r.name.size() + 1;
        r.fields = data.substr(fields, data.find('\0', fields) - fields);
        // The size is the leading decimal number of the fields; without one it is 0 and no data is
        // kept.
        size_ = std::strtoul(r.fields.c_str(), nullptr, 10);
        received_.push_back(r);
        note("header");
        in_file_ = true;
        expected_ = 1;
        last_good_ = 0;
        out(std::string(1, static_cast<char>(ACK)) + "C");
        return;
    }
    // The board repeats a block when it missed the ACK, so the copy is acknowledged again but not
    // stored.
    if (number == static_cast<uint8_t>(last_good_) && number != expected_) {
        ++repeats_;
        note("repeat-" + std::to_string(number));
        out(std::string(1, static_cast<char>(ACK)));
        return;
    }
    if (number != expected_) {
        note("out-of-order");
        out(std::string(1, static_cast<char>(NAK)));
        return;
    }
    // Faults apply to the first file only; for later files the count is 0.
    const int count = static_cast<int>(received_.size() == 1 ? expected_ : 0);
    if (count == nak_block && !naked_) {
        naked_ = true;
        note("NAK-" + std::to_string(count));
        out(std::string(1, static_cast<char>(NAK)));
        return;
    }
    if (count == cancel_block) {
        note("cancel");
        out(std::string(2, static_cast<char>(CAN)));
        end(false, false);
        return;
    }
    Received& r = received_.back();
    // Cuts the padding off the last block: with a size of 300, two 128-byte blocks are kept whole
    // and the third adds 44 bytes.
    const size_t keep = std::min(size, size_ > r.data.size() ? size_ - r.data.size() : 0);
    r.data += data.substr(0, keep);
    note("block-" + std::to_string(number));
    last_good_ = number;
    ++expected_;
    out(std::string(1, static_cast<char>(ACK)));
}

} // namespace ymtest
