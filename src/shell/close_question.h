#pragma once
// A window's close request while its page listens for it, and the question the layer asks when
// the page does not take it up.

#include <chrono>
#include <string_view>

namespace ostrel::shell {

// What a window's close request (its close button, the window manager's close key) becomes while
// the window's page listens for this event: the page hears it (payload null) and the window
// stays, so a page holding unsaved work can ask first and end the program itself.
inline constexpr std::string_view kCloseRequestedEvent = "close_requested";
// A page whose script is busy never hears the close request; once it has not taken it up within
// this time, the window layer asks the user itself, and "Close" closes the window as though no
// page had listened.
inline constexpr std::chrono::seconds kCloseAnswerTime{5};
inline constexpr std::string_view kNotRespondingQuestion = "The window is not responding. Close it anyway?";
inline constexpr std::string_view kWaitAnswer = "Wait";
inline constexpr std::string_view kCloseAnswer = "Close";

}  // namespace ostrel::shell
