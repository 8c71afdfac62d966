#include "color_names.h"

#include <algorithm>
#include <numeric>

using namespace imaging;

namespace {

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The name as typed without the list's prefix: "clSkyBlue" and "SkyBlue" both give "skyblue".
std::string bareName(std::string_view name)
{
    std::string out = lowered(name);
    if (out.size() > 2 && out.compare(0, 2, "cl") == 0)
        out.erase(0, 2);
    return out;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<TColor> parseHexColor(std::string_view digits)
{
    if (digits.size() != 3 && digits.size() != 6)
        return std::nullopt;
    uint8_t channel[3];
    const size_t width = digits.size() / 3;
    for (size_t i = 0; i < 3; ++i) {
        int v = 0;
        for (size_t k = 0; k < width; ++k) {
            const int d = hexDigit(digits[i * width + k]);
            if (d < 0)
                return std::nullopt;
            v = v * 16 + d;
        }
        // #f80 means #ff8800, as in CSS.
        channel[i] = static_cast<uint8_t>(width == 1 ? v * 17 : v);
    }
    return rgbColor(channel[0], channel[1], channel[2]);
}

// Edits (insert, delete, change, swap of neighbours) that turn a into b.
size_t editDistance(const std::string &a, const std::string &b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// How far a typed name is from a list name. The start of a long name
// ("btn", "gradient") counts as close, since that is how names get cut short.
size_t nameDistance(const std::string &typed, const std::string &name)
{
    size_t best = editDistance(typed, name);
    if (typed.size() >= 3 && typed.size() < name.size())
        best = std::min(best, editDistance(typed, name.substr(0, typed.size())) + 1);
    return best;
}

} // namespace

std::optional<TColor> parseColorArgument(std::string_view text)
{
    if (!text.empty() && text[0] == '#')
        return parseHexColor(text.substr(1));
    std::optional<int> index = findColorItem(text);
    if (!index && !text.empty())
        index = findColorItem("cl" + std::string(text));
    if (!index)
        return std::nullopt;
    return colorTable()[static_cast<size_t>(*index)].value;
}

std::vector<std::string_view> closestColorNames(std::string_view text, size_t count)
{
    const std::string typed = bareName(text);
    const auto &table = colorTable();
    std::vector<size_t> distance(table.size());
    for (size_t i = 0; i < table.size(); ++i)
        distance[i] = nameDistance(typed, bareName(table[i].name));
    std::vector<size_t> order(table.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return distance[a] < distance[b]; });
    // A third of the typed letters may be wrong; further off, a suggestion
    // is a guess that only misleads.
    const size_t near = std::max<size_t>(1, typed.size() / 3);
    std::vector<std::string_view> names;
    for (size_t i = 0; i < std::min(count, order.size()) && distance[order[i]] <= near; ++i)
        names.push_back(table[order[i]].name);
    return names;
}

std::string unknownColorMessage(std::string_view text)
{
    std::string message = "unknown colour \"" + std::string(text) + "\"";
    if (!text.empty() && text[0] == '#')
        return message + " (an RGB value is #RGB or #RRGGBB in hexadecimal)";
    const auto names = closestColorNames(text);
    if (names.empty())
        return message + " (see --list-colors)";
    message += " (closest:";
    for (size_t i = 0; i < names.size(); ++i)
        message += (i ? ", " : " ") + std::string(names[i]);
    return message + "; see --list-colors)";
}
