#pragma once
#include <QWidget>

namespace tbm {

// The start page: a quiet gradient with a skyline and the program's name, drawn to fit.
class THomePage : public QWidget {
  Q_OBJECT
 public:
  explicit THomePage(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tbm
