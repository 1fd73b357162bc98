#pragma once
// The reader thread and the receive buffer it fills. The reader waits for bytes, reads
// everything waiting into the buffer, renders it and hands the text to the main thread
// through the hand-over (link/handover.h), waiting until it has been logged. The buffer is
// the only data the reader and the main thread both change, every access under its lock;
// the reader touches nothing else of the main thread's. No Qt.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "device/render.h"
#include "link/handover.h"
#include "link/stopsignal.h"

class TSerialPort;

constexpr int kRxBufSize = 10001;  // one more than the reader ever stores
constexpr int kRxMax = 10000;

// The receive buffer: the bytes of the command under way, and how they are rendered.
struct TRxBuffer {
    mutable std::mutex m;
    std::array<std::uint8_t, kRxBufSize> buf{};
    int count = 0;
    // How the bytes arriving now are rendered: the command's, taken with each chunk under
    // the same lock as the count, so a chunk keeps the rendering of the command it answers.
    TRxShowMode mode = TRxShowMode::Hex;
    // Chunks stored and chunks whose text is logged: a reply is complete only once its last
    // chunk is logged, so that its "R:" line never follows the next command's "S:" line. The
    // main thread counts a chunk as it logs it (the reader only one it could not hand over),
    // so the wait sees the reply complete as soon as it has served the hand-over itself.
    // Never reset, so that emptying the buffer cannot unbalance them.
    std::uint64_t chunksStored = 0;
    std::uint64_t chunksLogged = 0;

    void ChunkLogged() {
        std::lock_guard lock(m);
        ++chunksLogged;
    }

    // Empties the buffer, so that only bytes arriving from now on count.
    void Clear() {
        std::lock_guard lock(m);
        buf.fill(0);
        count = 0;
    }
    // The same, at the start of a command that expects its reply rendered so.
    void Clear(TRxShowMode render) {
        std::lock_guard lock(m);
        buf.fill(0);
        count = 0;
        mode = render;
    }
    void SetMode(TRxShowMode render) {
        std::lock_guard lock(m);
        mode = render;
    }
};

// Faults a test may inject into the reader; none unless it sets them. While failPasses is
// above zero, each reader pass takes one and fails with an exception carrying
// kReaderFaultText. handOverDelayMs holds the reader that long between storing a chunk and
// handing its text over (the window in which the main thread already sees the bytes);
// afterHandOverDelayMs, that long in going on after its hand-over was served, as a reader
// the scheduler has not woken yet.
struct TReaderFaults {
    std::atomic<int> failPasses{0};
    std::atomic<int> handOverDelayMs{0};
    std::atomic<int> afterHandOverDelayMs{0};
};
inline constexpr const char* kReaderFaultText = "injected reader fault";

// The reader: waits for bytes, reads everything waiting into the buffer, renders it and
// hands the text to the main thread. Touches nothing of the main thread's but the buffer and
// the hand-over.
class TReadThread {
public:
    TReadThread(TSerialPort& port, TRxBuffer& rx, THandOver& handOver, TReaderFaults& faults)
        : port_(port), rx_(rx), handOver_(handOver), faults_(faults) {}
    ~TReadThread() {
        RequestStop();
        Join();
    }
    TReadThread(const TReadThread&) = delete;
    TReadThread& operator=(const TReadThread&) = delete;

    // epoch: the link's number for this reader, carried by everything it hands over.
    void Start(std::uint64_t epoch) {
        epoch_ = epoch;
        thread_ = std::thread([this] { Execute(); });
    }
    void RequestStop() {
        stop_.store(true);
        stopSignal_.Set();
        handOver_.WakeWaiters();
    }
    bool Finished() const { return finished_.load(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    void Execute();
    void Pass();
    void HandOver(THandOverItem::Kind kind, std::string text, bool chunk = false) {
        THandOverItem item;
        item.kind = kind;
        item.text = std::move(text);
        item.chunk = chunk;
        item.reader = epoch_;
        handOver_.Post(std::move(item), stop_);
    }
    // Sleeps ms, or less when asked to stop.
    void Sleep(int ms) { stopSignal_.Sleep(ms); }

    TSerialPort& port_;
    TRxBuffer& rx_;
    THandOver& handOver_;
    TReaderFaults& faults_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    // Without a handle (none could be made) the reader still stops, only later (kIdleWaitMs).
    TStopSignal stopSignal_;
    std::uint64_t epoch_ = 0;
    // The last port query failed (hung up, unplugged). The reader's own: the link learns of
    // it through the hand-over.
    bool lineDown_ = false;
    std::array<std::uint8_t, kRxMax> chunk_{};
};
