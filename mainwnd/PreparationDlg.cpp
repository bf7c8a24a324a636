#include "mainwnd/PreparationDlg.h"

#include "app/DialogBuilder.h"

#include <QComboBox>
#include <algorithm>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using dialog::Tr;

namespace {
// The combo's rows, in this order.
constexpr exam::Answer kAnswers[] = {exam::Answer::NotAsked, exam::Answer::Yes, exam::Answer::No};
}

CPreparationDlg::CPreparationDlg(const exam::Examination& e, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Preparation"));
    setWindowTitle(Tr("IDS_EXAM_PREPARATION"));
    auto* form = new QFormLayout;
    m_op = new QLineEdit(e.op, this);
    m_op->setObjectName(QStringLiteral("operator"));
    m_institution = new QLineEdit(e.institution, this);
    m_institution->setObjectName(QStringLiteral("institution"));
    form->addRow(Tr("IDS_EXAM_OPERATOR"), m_op);
    form->addRow(Tr("IDS_EXAM_INSTITUTION"), m_institution);
    const char* const items[] = {"IDS_EXAM_PREP_ACCLIMATISED", "IDS_EXAM_PREP_NO_SMOKING", "IDS_EXAM_PREP_NO_MANICURE"};
    const exam::Answer given[] = {e.checklist.acclimatised, e.checklist.noSmokingCaffeine, e.checklist.noManicure};
    for (int i = 0; i < 3; ++i) {
        auto* c = new QComboBox(this);
        c->setObjectName(QStringLiteral("item%1").arg(i));
        c->addItems({Tr("IDS_EXAM_NOT_ASKED"), Tr("IDS_EXAM_YES"), Tr("IDS_EXAM_NO")});
        c->setCurrentIndex(int(std::find(std::begin(kAnswers), std::end(kAnswers), given[i]) - std::begin(kAnswers)));
        m_items[size_t(i)] = c;
        form->addRow(Tr(items[i]), c);
    }
    auto* buttons = new QDialogButtonBox(this);
    m_save = buttons->addButton(Tr("IDS_SAVE"), QDialogButtonBox::AcceptRole);
    buttons->addButton(Tr("IDS_CLOSE"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* all = new QVBoxLayout(this);
    all->addLayout(form);
    all->addWidget(buttons);
}

QString CPreparationDlg::Operator() const
{
    return m_op->text().trimmed();
}

QString CPreparationDlg::Institution() const
{
    return m_institution->text().trimmed();
}

exam::Checklist CPreparationDlg::Answers() const
{
    auto at = [this](int i) { return kAnswers[std::clamp(m_items[size_t(i)]->currentIndex(), 0, 2)]; };
    exam::Checklist c;
    c.acclimatised = at(0);
    c.noSmokingCaffeine = at(1);
    c.noManicure = at(2);
    return c;
}
