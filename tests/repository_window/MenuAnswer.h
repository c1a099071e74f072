// Answers the popup menus of this process from a thread of its own: waits for a menu
// window to show, then types keys into it (the menu loop reads the thread's keyboard
// input). Records how many menus it saw; stops when told or when it goes away.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class MenuAnswer {
public:
    // keys: the virtual keys typed into the first menu that opens; a screenshot of it
    // is taken first when state is not empty.
    explicit MenuAnswer(std::vector<WORD> keys, std::string state = {});
    MenuAnswer(const MenuAnswer&) = delete;
    MenuAnswer& operator=(const MenuAnswer&) = delete;
    ~MenuAnswer();

    int MenusSeen() const noexcept { return seen_; }

private:
    void Run() noexcept;

    std::vector<WORD> keys_;
    std::string state_;
    std::atomic<bool> stop_{false};
    std::atomic<int> seen_{0};
    std::thread thread_;
};
