/*
 * Pairs screens with outputs by equal names, then, if some screen found no name and both lists are
 * equally long, by rank in the layout. The second pass replaces all name matches, so the two ways
 * are never mixed in one result.
 */
#include "platform/wayland/OutputMatching.h"

#include <algorithm>
#include <numeric>

namespace {

std::optional<size_t> byName(const QString& name, const std::vector<OutputMatching::Place>& outputs)
{
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].name == name)
            return i;
    }
    return std::nullopt;
}

std::vector<size_t> inLayoutOrder(const std::vector<OutputMatching::Place>& places)
{
    // Sorts indices rather than places, so that a rank leads back to the caller's lists; the
    // stable sort keeps list order for equal corners.
    std::vector<size_t> order(places.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const QPoint& p = places[a].origin;
        const QPoint& q = places[b].origin;
        return p.x() != q.x() ? p.x() < q.x() : p.y() < q.y();
    });
    return order;
}

}  // namespace

std::vector<std::optional<size_t>> OutputMatching::match(
    const std::vector<Place>& screens, const std::vector<Place>& outputs)
{
    std::vector<std::optional<size_t>> result(screens.size());
    bool allNamed = !screens.empty();
    for (size_t i = 0; i < screens.size(); ++i) {
        result[i] = byName(screens[i].name, outputs);
        allNamed = allNamed && result[i].has_value();
    }
    if (allNamed || screens.size() != outputs.size())
        return result;
    const std::vector<size_t> screenOrder = inLayoutOrder(screens);
    const std::vector<size_t> outputOrder = inLayoutOrder(outputs);
    // Screens at x 1920 and 0 with outputs at x 0 and 2560: screen 1 gets output 0, screen 0 gets
    // output 1.
    for (size_t rank = 0; rank < screenOrder.size(); ++rank)
        result[screenOrder[rank]] = outputOrder[rank];
    return result;
}
