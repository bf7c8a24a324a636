#pragma once
// Who examines where, and the customer's preparation as clinics record it,
// for the examination under way: asked from the title band's menu, stored
// with the examination; operator and institution are remembered for the next.
#include "examination/ExaminationStore.h"

#include <QDialog>
#include <array>

class QComboBox;
class QLineEdit;
class QPushButton;

class CPreparationDlg : public QDialog {
    Q_OBJECT
public:
    CPreparationDlg(const exam::Examination& e, QWidget* parent = nullptr);

    QString Operator() const;
    QString Institution() const;
    exam::Checklist Answers() const;

    QLineEdit* OperatorEdit() const { return m_op; }
    QLineEdit* InstitutionEdit() const { return m_institution; }
    // The checklist's items in the order of the report: acclimatised, no
    // smoking or caffeine, no manicure.
    QComboBox* Item(int i) const { return m_items[size_t(i)]; }
    QPushButton* SaveButton() const { return m_save; }

private:
    QLineEdit* m_op = nullptr;
    QLineEdit* m_institution = nullptr;
    std::array<QComboBox*, 3> m_items{};
    QPushButton* m_save = nullptr;
};
