// Running module code where a crash cannot take the tool down: each job runs in a child process
// (fork natively; on Windows the tool runs itself again for the one job), and a child that dies
// or does not finish in time is reported as that job's failure. Stopping the tool stops the
// child too: natively the child is its own process group, killed with the tool's signal handler
// and by the kernel when the tool dies; on Windows every child is in a job object that ends
// with the tool.
#pragma once

#include <cstdint>
#include <string>

enum class SeJobStatus { Passed, Failed, Skipped };

struct SeJobResult {
    SeJobStatus status = SeJobStatus::Failed;
    std::string
        text; // what the job printed: the reason of a failure or skip, or the probe's answer
    bool passed() const { return status == SeJobStatus::Passed; }
};

struct SeJob {
    std::string kind;  // "check", "identify" (the module identifier) or "measure" (the factor)
    std::string check; // the check's name, for kind "check"
    std::string library;
    int32_t gain_factor = 0;
    uint32_t seed = 1;
    uint32_t timeout_seconds = 60; // the child is killed after this long
};

SeJobResult se_run_isolated(const SeJob& job);

// The child's side: runs the job in this process, prints its text on stdout, returns the exit
// status (kChildPassed, kChildFailed or kChildSkipped).
int se_run_job_here(const SeJob& job);

// Makes a crash in this (child) process print its exception and exit instead of asking anyone.
void se_prepare_child();

constexpr int kChildPassed = 0;
constexpr int kChildFailed = 1;
constexpr int kChildSkipped = 10;

// The options that make the tool a child for one job; the dispatcher passes them to
// run_validate like any other.
constexpr const char kChildOption[] = "--child-job";
