#include "Threading/SideTask.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace Threading {

namespace {

struct SideTaskBoard {
    std::mutex lock;
    std::deque<std::shared_ptr<SideTask>> queue;
    std::vector<std::pair<int, std::function<void()>>> pools;
    int nextRegistration = 1;
    std::atomic<int> idle{0};
};

// Never destroyed: pools' threads may still look at it while the process
// ends.
SideTaskBoard& sideTaskBoard()
{
    static SideTaskBoard* board = new SideTaskBoard;
    return *board;
}

} // namespace

SideTask::SideTask(std::function<void()> work) : work_(std::move(work)) {}

bool SideTask::run()
{
    if (claimed_.exchange(true, std::memory_order_acq_rel))
        return false;
    work_();
    {
        std::lock_guard<std::mutex> hold(lock_);
        done_ = true;
    }
    finished_.notify_all();
    return true;
}

bool SideTask::finish()
{
    SideTasks::withdraw(this);
    if (!claimed_.exchange(true, std::memory_order_acq_rel)) {
        work_();
        return false;
    }
    std::unique_lock<std::mutex> hold(lock_);
    finished_.wait(hold, [this] { return done_; });
    return true;
}

namespace SideTasks {

bool offer(const std::vector<std::shared_ptr<SideTask>>& tasks)
{
    SideTaskBoard& board = sideTaskBoard();
    if (tasks.empty() || board.idle.load(std::memory_order_acquire) <= 0)
        return false;
    for (const std::shared_ptr<SideTask>& task : tasks)
        if (!task)
            return false;
    std::lock_guard<std::mutex> hold(board.lock);
    if (board.pools.empty())
        return false;
    board.queue.insert(board.queue.end(), tasks.begin(), tasks.end());
    // Under the lock, so that a pool cannot be removed while it is woken.
    for (const auto& pool : board.pools)
        pool.second();
    return true;
}

std::shared_ptr<SideTask> take()
{
    SideTaskBoard& board = sideTaskBoard();
    std::lock_guard<std::mutex> hold(board.lock);
    if (board.queue.empty())
        return nullptr;
    std::shared_ptr<SideTask> task = std::move(board.queue.front());
    board.queue.pop_front();
    return task;
}

void withdraw(const SideTask* task)
{
    SideTaskBoard& board = sideTaskBoard();
    std::lock_guard<std::mutex> hold(board.lock);
    board.queue.erase(std::remove_if(board.queue.begin(), board.queue.end(),
                                     [task](const std::shared_ptr<SideTask>& queued) { return queued.get() == task; }),
                      board.queue.end());
}

bool pending()
{
    SideTaskBoard& board = sideTaskBoard();
    std::lock_guard<std::mutex> hold(board.lock);
    return !board.queue.empty();
}

int addPool(std::function<void()> wake)
{
    SideTaskBoard& board = sideTaskBoard();
    std::lock_guard<std::mutex> hold(board.lock);
    const int registration = board.nextRegistration++;
    board.pools.emplace_back(registration, std::move(wake));
    return registration;
}

void removePool(int registration)
{
    SideTaskBoard& board = sideTaskBoard();
    std::lock_guard<std::mutex> hold(board.lock);
    board.pools.erase(std::remove_if(board.pools.begin(), board.pools.end(),
                                     [registration](const auto& pool) { return pool.first == registration; }),
                      board.pools.end());
}

void changeIdle(int delta)
{
    sideTaskBoard().idle.fetch_add(delta, std::memory_order_acq_rel);
}

int idleWorkers()
{
    return sideTaskBoard().idle.load(std::memory_order_acquire);
}

} // namespace SideTasks

} // namespace Threading
