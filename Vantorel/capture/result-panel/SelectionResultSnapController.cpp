/*
 * Holds a widget and two rectangle callbacks, and drops all three together on invalidate or
 * destruction, releasing its own copies of whatever the callbacks captured.
 */
#include "capture/result-panel/SelectionResultSnapController.h"

SelectionResultSnapController::SelectionResultSnapController(
    QWidget* result, RectProvider selection, RectProvider visibleScreen)
    : m_result(result)
    , m_selection(std::move(selection))
    , m_visibleScreen(std::move(visibleScreen))
{ }

SelectionResultSnapController::~SelectionResultSnapController()
{
    invalidate();
}

void SelectionResultSnapController::invalidate()
{
    m_result = nullptr;
    m_selection = {};
    m_visibleScreen = {};
}
