// The port display record: what the main window shows on one board port. Sent
// by address with UWM_SHOW_MSG_TO_PORT_MSG; it lives only during the send, so
// the window copies what it needs while it handles the message. Packed; every
// offset is part of the format.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

struct _stShowMsgToPort {
  std::uint8_t Port;           // board port 0-31
  std::int32_t MainColor;      // COLORREF of the main text
  char16_t MainText[260];
  std::int32_t MainLayout;     // nonzero: text at the top; 0: vertically centred
  char16_t SubText[10];        // empty clears the sub text
  std::int32_t SubColor;
  std::int32_t SubLayout;
  std::int32_t SubBackground;  // nonzero: painted with the mark colour
  std::int32_t MainBackground;
  std::int32_t StatusCode;     // the status code or string id behind the record
};

#pragma pack(pop)

static_assert(sizeof(_stShowMsgToPort) == 569);
static_assert(offsetof(_stShowMsgToPort, MainColor) == 1);
static_assert(offsetof(_stShowMsgToPort, MainText) == 5);
static_assert(offsetof(_stShowMsgToPort, MainLayout) == 525);
static_assert(offsetof(_stShowMsgToPort, SubText) == 529);
static_assert(offsetof(_stShowMsgToPort, SubColor) == 549);
static_assert(offsetof(_stShowMsgToPort, SubLayout) == 553);
static_assert(offsetof(_stShowMsgToPort, SubBackground) == 557);
static_assert(offsetof(_stShowMsgToPort, MainBackground) == 561);
static_assert(offsetof(_stShowMsgToPort, StatusCode) == 565);
