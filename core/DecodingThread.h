#pragma once

class QThreadPool;

// The one worker thread on which the service's replies are decoded, kept for the whole
// life of the process. glibc gives each thread that allocates a malloc arena of its own and
// keeps what is freed there: decoding every reply on one thread reuses one arena, where a
// pool of threads would leave a list's worth of memory in each. Work on the records that a
// reply gave (such as preparing them for search) runs there too, for the same reason. Jobs
// run one at a time, in the order they were started.
namespace DecodingThread {

QThreadPool& pool();

// Starts the decoding thread and its helpers, unless they run already. The application
// calls it as it starts, so that their start, and the opening of their memory, is over by
// the time the first reply comes.
void start();

// The threads that read the further parts of a long list while the thread that decodes it
// reads the first (see Json::ListParts): helperCount of them, started with the decoding
// thread and kept for the life of the process, so that each keeps one malloc arena from one
// list to the next.
QThreadPool& helpers();
constexpr int helperCount = 3;

} // namespace DecodingThread
