#pragma once

#include "FileDescriptor.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

namespace devserver {

// Page counting and page rendering of a decrypted PDF. Each job runs in a short-lived
// child process (the quorvelle-devserver-pdf helper) with a time bound and, inside the
// helper, a memory bound: a hostile file that makes the PDF engine loop or swell costs
// one killed process, never a server thread or a lock. Thread-safe; at most jobsAtOnce
// jobs run side by side (each helper may take 1.5 GiB), the others wait in line for as
// long as one job may run, then give up as Busy. A job's PDF is only opened once its turn
// has come: what waits in line holds no copy of it. stop() kills every running job at
// once and refuses new ones.
class PdfPages {
public:
    struct Result {
        enum class Outcome { Done, NotReadable, Failed, TimedOut, Busy };
        Outcome outcome = Outcome::Failed;
        std::string output; // the page count in decimal, or the PNG
    };

    // Gives a job's PDF as a descriptor open for reading at its start, which the job then
    // owns; the child reads it from there. Called once the job's turn has come; an
    // invalid descriptor fails the job, and an exception ends it before it starts and
    // goes on to the caller.
    using Source = std::function<FileDescriptor()>;

    PdfPages(std::filesystem::path helper, std::chrono::milliseconds timeLimit,
             std::size_t jobsAtOnce);
    PdfPages(const PdfPages&) = delete;
    PdfPages& operator=(const PdfPages&) = delete;

    // Done with the number of pages; NotReadable when the bytes are not a PDF that opens.
    Result pageCount(const Source& pdf);
    // Done with the page (1 to the page count) as a PNG painted onto white, about 144 dots
    // per inch and at most 2000 pixels on its long side; NotReadable when there is no
    // such page.
    Result renderPng(const Source& pdf, int page);

    void stop();

    // The helper built next to the server.
    static std::filesystem::path defaultHelper();

private:
    Result run(const Source& pdf, const std::vector<std::string>& arguments,
               std::size_t largestOutput);
    Result runHelper(const FileDescriptor& input, const std::vector<std::string>& arguments,
                     std::size_t largestOutput);

    // Waits for a free place in line; false when none came in time or the pages stopped.
    bool takeTurn();
    void endTurn();

    std::filesystem::path m_helper;
    std::chrono::milliseconds m_timeLimit;
    std::size_t m_jobsAtOnce;
    std::mutex m_mutex;
    std::condition_variable m_turnEnded;
    std::size_t m_jobs = 0;
    std::set<pid_t> m_running;
    bool m_stopped = false;
};

} // namespace devserver
