/*
 * Builds the deletion alert and reads its answer. make() returns it without showing it, so the
 * caller shows it and passes it to confirms() once it has finished. The button's role carries the
 * answer, which keeps confirms() independent of the translated labels and of which question was
 * asked.
 */
#include "conversations/history/HistoryDeletionAlert.h"

#include <QMessageBox>
#include <QPushButton>

#include "shell/LocalizedText.h"

namespace HistoryDeletionAlert {

QMessageBox* make(bool all, QWidget* parent)
{
    auto* alert = new QMessageBox(parent);
    alert->setIcon(QMessageBox::Warning);
    alert->setTextFormat(Qt::PlainText);
    alert->setWindowModality(Qt::WindowModal);
    alert->setText(
        all ? localizedText(QStringLiteral("清除全部 AI 会话？")) : localizedText(QStringLiteral("删除此会话？")));
    alert->setInformativeText(all
            ? localizedText(QStringLiteral("所有会话、原截图和草稿都将从本机历史删除，包括标记为保留的会话。正在生成的"
                                           "回答将停止，打开的 AI 会话和贴图将关闭。此操作无法撤销。"))
            : localizedText(QStringLiteral(
                "此会话、原截图和草稿将从本机历史删除。若正在生成或已钉在桌面，也会停止并关闭。此操作无法撤销。")));
    QPushButton* cancel = alert->addButton(localizedText(QStringLiteral("取消")), QMessageBox::RejectRole);
    alert->addButton(all ? localizedText(QStringLiteral("清除全部")) : localizedText(QStringLiteral("删除")),
        QMessageBox::DestructiveRole);
    // Return and Escape both land on cancel, so deleting takes a deliberate choice of the other
    // button.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    return alert;
}

bool confirms(const QMessageBox* alert)
{
    // A null alert, or one with no button clicked, counts as not confirmed.
    QAbstractButton* clicked = alert ? alert->clickedButton() : nullptr;
    return clicked && alert->buttonRole(clicked) == QMessageBox::DestructiveRole;
}

}  // namespace HistoryDeletionAlert
