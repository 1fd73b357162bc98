#pragma once
// Tests that need conditions only a process of their own may set up (another user, a small
// disk of their own) run part of their body in a child process, which reports back.
#include <cstdio>
#include <functional>
#include <map>
#include <string>

// What a child reported as "key value" lines, and how it ended. Exit code 77 means the
// child could not set up its conditions: the first report line says why.
struct TChildResult {
    int exitCode = -1;
    std::map<std::string, std::string> values;
    std::string text;
};

// Runs body in a forked child; body writes its "key value" lines to report and returns the
// child's exit code.
TChildResult InChild(const std::function<int(FILE* report)>& body);

// For body: reports why the child's conditions could not be set up, and returns 77.
int SkipChild(FILE* report, const std::string& why);

// Runs body in a child process with a small tmpfs (64 KB unless size says otherwise, in
// mount's terms: "1m") mounted over the folder dir, in a mount namespace of the child's own
// (so the small disk can never be left behind). Where that cannot be done (no privilege, no
// namespaces) the child reports why and ends with 77.
TChildResult OnSmallDisk(const std::string& dir, const std::function<int(FILE* report)>& body,
                         const std::string& size = "64k");

// Fills the disk holding the folder dir to the last byte with the file dir/name, which may
// be removed to give the room back.
void FillDisk(const std::string& dir, const std::string& name = "filler");
