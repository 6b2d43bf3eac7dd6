#pragma once
// The one main window, as the commands see it. Failures throw std::runtime_error
// whose text is the window system's detail.

namespace tessary::platform {

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual bool is_maximized() = 0;
  virtual bool is_visible() = 0;
  virtual void close() = 0;
};

}  // namespace tessary::platform
