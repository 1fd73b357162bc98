#pragma once
// A PGresult owned by one object: freed (PQclear) when its owner goes, whatever path it takes.
#include <utility>

struct pg_result;

class TPgResult {
public:
    TPgResult() = default;
    explicit TPgResult(pg_result* r) : r_(r) {}
    ~TPgResult() { Reset(); }
    TPgResult(TPgResult&& o) noexcept : r_(std::exchange(o.r_, nullptr)) {}
    TPgResult& operator=(TPgResult&& o) noexcept {
        if (this != &o) {
            Reset();
            r_ = std::exchange(o.r_, nullptr);
        }
        return *this;
    }
    TPgResult(const TPgResult&) = delete;
    TPgResult& operator=(const TPgResult&) = delete;

    pg_result* Get() const { return r_; }
    explicit operator bool() const { return r_ != nullptr; }
    void Reset();

private:
    pg_result* r_ = nullptr;
};
