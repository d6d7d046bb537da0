// A scripted YMODEM peer at the far end of the simulated console line: it reacts to each byte the
// board sends, as a terminal program does, and can misbehave on purpose (a corrupted block, a lost
// acknowledgement, cancels, a hostile header) where lrzsz cannot be made to.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/uart_model.h"

namespace ymtest {

inline constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;

uint16_t crc16(const std::string& data);
// One block on the wire: start byte, number, complement, `data` padded with 0x1A to `size`, CRC.
std::string block(uint8_t number, const std::string& data, size_t size);
// A header's data: "name NUL fields".
std::string header(const std::string& name, const std::string& fields);

class YmodemPeer {
public:
    explicit YmodemPeer(sim::SerialPeer& line);
    // The peer ignores the line until the board has printed `text` (a prompt that may hold a
    // 'C' of its own).
    void start_after(const std::string& text) { start_after_ = text; }
    // Called once when the batch ended or either side cancelled.
    std::function<void()> on_end;
    ~YmodemPeer();
    YmodemPeer(const YmodemPeer&) = delete;
    YmodemPeer& operator=(const YmodemPeer&) = delete;

    // --- sender: waits for the board's 'C' ---
    struct File {
        std::string header; // the header block's data (header(name, fields))
        std::string data;
    };
    void send(std::vector<File> files, size_t block_size = 1024);
    // Faults of the sender, by data block number of the first file (1 = first data block).
    int corrupt_block = -1;         // its first copy goes out with a wrong CRC
    int short_block = -1;           // its first copy goes out without its last byte
    int lose_ack_of = -1;           // the board's ACK of it is "lost": the block is sent again
    int cancel_at = -1;             // two CAN pairs go out instead of it
    bool send_header_twice = false; // the header is sent again after its ACK (ACK lost)

    // --- receiver: asks with 'C' at once ---
    void receive();
    // Faults of the receiver: the first copy of this data block is answered NAK.
    int nak_block = -1;
    // The receiver cancels (two CANs) instead of acknowledging this data block.
    int cancel_block = -1;

    bool finished() const { return finished_; }   // the batch ended normally
    bool cancelled() const { return cancelled_; } // the board cancelled (two CANs)
    // Received files (receiver role): header data and the data, cut to the header's size.
    struct Received {
        std::string name;
        std::string fields;
        std::string data;
    };
    const std::vector<Received>& received() const { return received_; }
    // Protocol events for failure messages ("C", "ACK", "NAK", "block 3", ...).
    const std::string& log() const { return log_; }
    // Blocks the board sent more than once (receiver role) / acknowledgements it sent.
    int repeats() const { return repeats_; }
    int acks() const { return acks_; }

private:
    enum class State {
        idle,
        // sender
        wait_start,
        wait_header_ack,
        wait_data_request,
        wait_block_ack,
        wait_eot_ack,
        wait_batch_end_ack,
        // receiver
        wait_block,
        // both
        done,
    };
    static void on_byte(void* self, uint8_t byte);
    void sender_byte(uint8_t byte);
    void receiver_byte(uint8_t byte);
    void receiver_block();
    void send_current();
    void send_header();
    void next_block_or_eot();
    void out(const std::string& bytes);
    void note(const std::string& what);

    void end(bool finished, bool cancelled);

    sim::SerialPeer& line_;
    std::string start_after_;
    size_t matched_ = 0; // characters of start_after_ seen so far
    State state_ = State::idle;
    bool last_was_can_ = false;
    bool finished_ = false, cancelled_ = false;
    std::string log_;
    int repeats_ = 0, acks_ = 0;

    // sender
    std::vector<File> files_;
    size_t file_ = 0;
    size_t block_size_ = 1024;
    size_t offset_ = 0;     // of the block in flight
    uint8_t number_ = 0;    // of the block in flight
    int data_block_ = 0;    // data blocks of the first file sent so far (1-based count)
    std::string in_flight_; // the block as it goes out
    bool corrupted_ = false, shortened_ = false, lost_ = false, header_repeated_ = false;

    // receiver
    std::string rx_; // bytes of the block being received
    size_t rx_need_ = 0;
    uint8_t expected_ = 0;
    bool in_file_ = false;
    size_t size_ = 0;
    bool naked_ = false;
    int last_good_ = -1;
    std::vector<Received> received_;
};

} // namespace ymtest
