#pragma once
// What the benchmarks share: an operator that answers at once, a scratch folder with a
// settings file, medians and percentiles, the process's CPU time and memory.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/operator.h"
#include "shell/progfiles.h"

class TQuietOperator : public TOperator {
public:
    TAnswer InfoBox(const std::string&) override { return TAnswer::Ok; }
    TAnswer ErrorBox(const std::string& t) override {
        std::fprintf(stderr, "error box: %s\n", t.c_str());
        ++errors;
        return TAnswer::Ok;
    }
    TAnswer QuestionBox(const std::string&) override { return TAnswer::Yes; }
    void Beep() override { ++beeps; }
    int errors = 0;
    int beeps = 0;
};

// A folder standing in for the program's own: vorlane.ini and vorlane.log live there.
class TBenchDir {
public:
    TBenchDir() {
        char tmpl[] = "/tmp/vorlane-bench-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TBenchDir() { std::filesystem::remove_all(path_); }
    void WriteIni(const std::string& text) const { std::ofstream(path_ + "/vorlane.ini") << text; }
    TProgNames Names() const { return {"vorlane", path_ + "/"}; }
    std::string Log() const { return path_ + "/vorlane.log"; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

inline double CpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline long PeakRssKb() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Resident memory now, from /proc.
inline long RssKb() {
    std::ifstream f("/proc/self/status");
    std::string key;
    long value = 0;
    while (f >> key) {
        if (key == "VmRSS:") {
            f >> value;
            return value;
        }
        f.ignore(1 << 12, '\n');
    }
    return 0;
}
