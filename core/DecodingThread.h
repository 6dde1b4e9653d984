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

} // namespace DecodingThread
