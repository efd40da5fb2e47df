/*
 * Reads the converter's console output: the "Duration:" field of its probe output as whole
 * seconds, the "time=" field of a conversion as rounded seconds, and the percentage between them.
 * A Scanner walks one QString forward for readTimeOfDay and readDecimal, which use the user's
 * regional separators and reject any leftover text. fieldBetween treats PosFrom's result as
 * 1-based, with 0 for not found.
 */
#include "runner/ConverterOutput.h"

#include "core/TextRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace {

// Holds a reference, so the text must outlive the scanner; each take either consumes its whole
// match or leaves the position where it was.
class Scanner
{
public:
    explicit Scanner(const QString& text) : text_(text) {}

    bool atEnd() const { return position_ >= text_.size(); }
    void skipBlanks()
    {
        while (!atEnd() && text_.at(position_) == QLatin1Char(' '))
            ++position_;
    }
    bool take(const QString& word)
    {
        // An empty word never matches, so an empty regional separator stops the reading before the
        // field it would introduce.
        if (word.isEmpty() || !QStringView(text_).mid(position_).startsWith(word))
            return false;
        position_ += word.size();
        return true;
    }
    bool takeChar(char c)
    {
        if (atEnd() || text_.at(position_) != QLatin1Char(c))
            return false;
        ++position_;
        return true;
    }
    // Appends the digits found to `digits`; false when there were none.
    bool takeDigits(std::string& digits)
    {
        const qsizetype start = position_;
        while (!atEnd() && text_.at(position_) >= QLatin1Char('0') &&
               text_.at(position_) <= QLatin1Char('9'))
            digits += static_cast<char>(text_.at(position_++).unicode());
        return position_ > start;
    }
    // A whole number below `limit`.
    std::optional<std::uint32_t> takeNumberBelow(std::uint32_t limit)
    {
        std::string digits;
        if (!takeDigits(digits))
            return std::nullopt;
        std::uint64_t value = 0;
        for (char d : digits) {
            value = value * 10 + static_cast<std::uint64_t>(d - '0');
            // Checking after each digit keeps value below limit times ten, far from overflow; with
            // limit 60, "059" reads 59 and "60" fails.
            if (value >= limit)
                return std::nullopt;
        }
        return static_cast<std::uint32_t>(value);
    }

private:
    const QString& text_;
    qsizetype position_ = 0;
};

QString fieldBetween(const QString& text, const QString& marker, const QString& endMarker)
{
    const int start = PosFrom(marker, text, 1);
    if (start == 0)
        return {};
    // The end is searched from the marker on, so an end marker before it is ignored; a missing one
    // gives 0 and so an empty field.
    const int end = PosFrom(endMarker, text, start);
    if (start >= end)
        return {};
    // For "Duration: 00:01:05.00," the marker starts at 1, the value at 10 and the comma at 22, so
    // mid(9, 12) gives " 00:01:05.00".
    const int valueStart = start + static_cast<int>(marker.size());
    return trimControl(text.mid(valueStart - 1, end - valueStart));
}

} // namespace

std::int64_t roundHalfEven(double value)
{
    constexpr double limit = 1e15;
    if (std::isnan(value))
        return 0;
    // Ties to even is the default rounding mode of the floating-point environment.
    return static_cast<std::int64_t>(std::nearbyint(std::clamp(value, -limit, limit)));
}

std::optional<std::uint32_t> readTimeOfDay(const QString& text,
                                           const RegionalSeparators& separators)
{
    const QString timeSeparator = QString::fromStdString(separators.time);
    const QString decimalSeparator = QString::fromStdString(separators.decimal);
    Scanner scan(text);
    scan.skipBlanks();
    // With ":" and ".", " 1:02:03.50" gives 3723 and "7" gives 25200; blanks may stand before a
    // number but not before a separator or at the end.
    const auto hours = scan.takeNumberBelow(24);
    if (!hours)
        return std::nullopt;
    std::uint32_t minutes = 0;
    std::uint32_t seconds = 0;
    if (scan.take(timeSeparator)) {
        scan.skipBlanks();
        const auto m = scan.takeNumberBelow(60);
        if (!m)
            return std::nullopt;
        minutes = *m;
        if (scan.take(timeSeparator)) {
            scan.skipBlanks();
            const auto s = scan.takeNumberBelow(60);
            if (!s)
                return std::nullopt;
            seconds = *s;
            if (scan.take(decimalSeparator)) {
                scan.skipBlanks();
                // The fraction's value only has to be below 1000, so "50" and "0005" pass and
                // "1000" fails; it is then dropped.
                if (!scan.takeNumberBelow(1000))
                    return std::nullopt;
            }
        }
    }
    if (!scan.atEnd())
        return std::nullopt;
    return *hours * 3600 + minutes * 60 + seconds;
}

std::optional<double> readDecimal(const QString& text, const RegionalSeparators& separators)
{
    const QString decimalSeparator = QString::fromStdString(separators.decimal);
    Scanner scan(text);
    std::string number;
    scan.skipBlanks();
    if (scan.takeChar('-'))
        number += '-';
    else
        scan.takeChar('+');
    // The number is rebuilt in C form, so with a "," separator " -1,5e3 " becomes "-1.5e3", which
    // is -1500; digits on one side of the separator are enough, as in ",5" or "5,".
    bool hasDigits = scan.takeDigits(number);
    if (scan.take(decimalSeparator)) {
        number += '.';
        hasDigits = scan.takeDigits(number) || hasDigits;
    }
    if (!hasDigits)
        return std::nullopt;
    if (scan.takeChar('E') || scan.takeChar('e')) {
        number += 'e';
        if (scan.takeChar('-'))
            number += '-';
        else
            scan.takeChar('+');
        if (!scan.takeDigits(number))
            return std::nullopt;
    }
    scan.skipBlanks();
    if (!scan.atEnd())
        return std::nullopt;
    double value = 0;
    // from_chars is locale-independent; it reports overflow, which reads as no number.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    return value;
}

std::uint32_t durationFromProbeText(const QString& probeText, const RegionalSeparators& separators)
{
    const QString field = fieldBetween(probeText, QStringLiteral("Duration:"), QStringLiteral(","));
    if (field.isEmpty())
        return 0;
    return readTimeOfDay(field, separators).value_or(0);
}

std::uint32_t collectProbeText(QStringList& lines, const QString& entry,
                               const RegionalSeparators& separators)
{
    static const QString marker = QStringLiteral("Duration:");
    if (lines.isEmpty() || !lines.constFirst().startsWith(marker)) {
        // Only this tick's text is searched: no marker spans two entries.
        const qsizetype at = entry.indexOf(marker);
        if (at < 0) {
            lines.append(entry);
            qsizetype size = 0;
            qsizetype from = lines.size();
            // Walking back from the newest entry keeps the entries whose sum stays within
            // MaxProbeText: after entries of 40,000 and 30,000 characters only the newer is kept,
            // and a single entry beyond the limit leaves nothing.
            while (from > 0 && (size += lines.at(from - 1).size()) <= MaxProbeText)
                --from;
            lines.remove(0, from);
            return 0;
        }
        // The field starts at the marker, so everything before it, earlier entries included, is
        // dropped.
        lines = QStringList{entry.mid(at)};
    } else if (!lines.constFirst().endsWith(QLatin1Char(','))) {
        lines.append(entry);
    }
    // From here on one entry is kept, from the first marker on; it ends with the first "," behind
    // it once the field is complete, and then nothing is added any more.
    QString text = lines.join(QStringLiteral("\r\n"));
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma >= 0)
        text.truncate(comma + 1);
    else if (text.size() > MaxProbeText)
        text = marker + QLatin1Char(','); // no time is that long
    // Once this text ends with ",", later calls add nothing and re-read the same short text.
    lines = QStringList{text};
    return durationFromProbeText(text, separators);
}

std::int64_t progressSecondsFrom(const QString& text, const RegionalSeparators& separators)
{
    const QString field = fieldBetween(text, QStringLiteral("time="), QStringLiteral("bitrate="));
    // Only a plain decimal reads: with "." "12.5" gives 12 (ties to even), while a clock form such
    // as "00:00:12.50" stops at ":" and gives 0.
    return roundHalfEven(readDecimal(field, separators).value_or(0));
}

std::int64_t percentOf(std::int64_t seconds, std::uint32_t duration)
{
    // 45 of 180 seconds gives 25, and 1 of 8 gives 12.5 and so 12; a duration of 0 makes the
    // quotient infinite or NaN, which roundHalfEven turns into ±1e15 or 0.
    return roundHalfEven(static_cast<double>(seconds) / duration * 100);
}
