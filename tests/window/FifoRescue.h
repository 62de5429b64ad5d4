#pragma once

// A safety net for tests that hand a FIFO to code that must not wait on it:
// if the test is still busy after a few seconds, the FIFO's other end is
// opened and closed once, so that code which does wait for a writer comes
// back (with an empty file) and fails the test's checks instead of hanging it.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

class FifoRescue {
  public:
    explicit FifoRescue(const QString& fifo)
        : Path_(QFile::encodeName(fifo)), Thread_([this] { Watch(); }) {}
    ~FifoRescue() {
        {
            const std::lock_guard<std::mutex> lock(Mutex_);
            Done_ = true;
        }
        Wake_.notify_all();
        Thread_.join();
    }
    FifoRescue(const FifoRescue&) = delete;
    FifoRescue& operator=(const FifoRescue&) = delete;

  private:
    void Watch() {
        std::unique_lock<std::mutex> lock(Mutex_);
        if (!Wake_.wait_for(lock, std::chrono::seconds(3), [this] { return Done_; })) {
            const int fd = ::open(Path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    QByteArray Path_;
    std::mutex Mutex_;
    std::condition_variable Wake_;
    bool Done_ = false;
    std::thread Thread_; // last: starts once the rest is ready
};
