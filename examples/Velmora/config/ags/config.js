// AGS: desktop overview and widgets
App.config({
  style: "./style.css",
  windows: [],
});
