#pragma once
#include <QPixmap>
#include <QWidget>

namespace tbm {

// The start page: the background picture carried by the program, stretched; without one, a
// quiet gradient with the program's name.
class THomePage : public QWidget {
  Q_OBJECT
 public:
  explicit THomePage(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap background_;
};

}  // namespace tbm
