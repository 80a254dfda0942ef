// Which of the seven status views is shown: the engine's main state.
#pragma once

namespace qx::engine {

// The order is the one in which the status panel hides them.
enum class StatusView { None, Success, Invalid, Failed, ProgMode, Updating, Connecting, Detecting };

inline constexpr StatusView ALL_STATUS_VIEWS[] = {
    StatusView::Success,  StatusView::Invalid,    StatusView::Failed,   StatusView::ProgMode,
    StatusView::Updating, StatusView::Connecting, StatusView::Detecting};

const char* StatusViewName(StatusView view);

}  // namespace qx::engine
