#pragma once
// A small modal dialog that lets the user pick one line of a list.
#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ui {

struct TListChoice {
    std::string title;
    std::vector<std::string> items;
    std::size_t selected = 0; // the line selected when the dialog opens
    std::string okText = "确定";
    std::string cancelText = "取消";
};

// Shows the dialog over owner and waits (a modal loop: the owner's messages
// keep flowing). Gives the chosen line, or nothing when the dialog was cancelled
// or closed.
std::optional<std::size_t> ChooseFromList(HWND owner, const TListChoice& choice);

// The control numbers inside the dialog, so a program outside can find them.
inline constexpr int kListChoiceListId = 100;

} // namespace ui
