#pragma once
// The readings history: every valid Get Values of this session, oldest first, kept in memory
// and, while the log is saved (SaveFile follows SaveLog), appended as it grows to the readings
// file beside the log (vorlane.log -> vorlane-readings.csv), one CSV row per reading with LF
// line ends. The file is only ever appended to: it is never re-read or rewritten, and the
// header goes in only when the file is new (absent or empty); a missing folder is made first.
// A row that cannot be written beeps, stays in the history and is written with the next row
// that can be. The file only ever holds whole rows: a write the disk cuts short is taken back
// off it, so the rows it missed go in once each, in order. Not saved, the rows stay in memory
// only: no file, no folder, no beep. Main thread only; no Qt.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "device/readings.h"

class TOperator;

// The readings file for a log file: its ".log" becomes "-readings.csv" (any other name
// gets "-readings.csv" added), so the readings always sit beside the log.
std::string ReadingsFileNameOf(const std::string& logFileName);

class TReadingsHistory {
public:
    // fileName empty: memory only.
    TReadingsHistory(std::string fileName, TOperator& op);

    const std::string& FileName() const { return fileName_; }
    const std::vector<TReading>& Rows() const { return rows_; }
    std::size_t Size() const { return rows_.size(); }
    std::size_t Unwritten() const { return rows_.size() - written_; }

    // Rows go to the file (set from the log's SaveLog at start-up); off, memory only.
    bool SaveFile = true;

    // A Get Values reply as the exchange left it: adds a row (and returns true) only when it
    // is a valid reading.
    bool AddReply(const std::uint8_t* rx, int count, std::time_t when);
    void Add(const TReading& r);

    // Called after every added row (the chart follows the history through it). Returns an id
    // for Unsubscribe.
    using TListener = std::function<void(const TReading&)>;
    int Subscribe(TListener listener);
    void Unsubscribe(int id);

    void Reserve(std::size_t n) { rows_.reserve(n); }

private:
    void WritePending();

    std::string fileName_;
    TOperator& op_;
    std::vector<TReading> rows_;
    std::size_t written_ = 0;  // rows already in the file
    std::vector<std::pair<int, TListener>> listeners_;
    int nextId_ = 1;
};

// The CSV text of some rows: the header line, then one line per row, each ended by LF.
std::string ReadingsCsv(const TReading* first, const TReading* last);
