#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// What the status line shows for a status text of the HTTP client: the text without its one
// final period ("Connected." shows "Connected", "Wait..." shows "Wait..").
QString statusLineText(const QString& statusText);

// The download's percentage after `count` bytes of a body whose declared length is
// `contentLength`: whole KiB received over whole KiB expected, times 100, truncated. None
// while nothing is known to show: no body begun (0), a length below 1 KiB, or none declared
// (negative).
std::optional<std::int64_t> downloadPercent(std::int64_t contentLength, std::int64_t count);
