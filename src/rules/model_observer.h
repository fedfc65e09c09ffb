// What the filter server announces to a front end: every change of a display list, counter
// display, status line or red label, as values. Called on the changing thread, inside the
// change's serialized unit, so the announcements of one item arrive in order; an observer
// must hand them on without waiting (the window queues them to its own thread).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace corvane {

// The window elements the core owns, by their component names.
enum class ModelItem {
  // display lists
  Grey_liste, spamIPlist, goodiplist, Spamverlaufliste, ListBox2, ListBox3, ListBox4,
  // counter displays
  LEDDisplay1, LEDDisplay2, LEDDisplay3, LEDDisplay4, LEDDisplay5, LEDDisplay6, LEDDisplay7,
  LEDDisplay8, LEDDisplay9,
  // status lines and red labels
  StatusBar0, StatusBar1, StatusBar2, StatusBar3, StatusBar4, StatusBar5, StatusBar6, Label2,
  Label3, Label5,
};

class ModelObserver {
 public:
  virtual ~ModelObserver() = default;
  virtual void ListInserted(ModelItem list, std::size_t index, const std::string& line) {}
  virtual void ListDeleted(ModelItem list, std::size_t index) {}
  virtual void ListCleared(ModelItem list) {}
  // The whole list at once, as a load gives it.
  virtual void ListReplaced(ModelItem list, const std::vector<std::string>& lines) {}
  virtual void ListMoved(ModelItem list, std::size_t from, std::size_t to) {}
  virtual void CounterChanged(ModelItem counter, long value) {}
  virtual void TextChanged(ModelItem text, const std::string& value) {}
  // btnServerOn and btnServerOff enabled or not.
  virtual void ServerButtonsChanged(bool start_enabled, bool stop_enabled) {}
};

}  // namespace corvane
