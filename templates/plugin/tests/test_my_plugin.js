// MyPlugin's own tests, run by xsisim test (ctest runs it: see
// CMakeLists.txt). Each function whose name starts with "test" is a case,
// run in a fresh host with the plug-in loaded anew; it passes when it
// returns, and fails when it throws, logs an error, crashes or hangs.
//   xsisim test tests --plugin build/MyPlugin.so
// With --record, each case's log and return value go to
// test_my_plugin.js.expected beside this file; later runs compare.

function test_command_greets_by_name() {
  var greeting = Application.MyCommand("you");
  if (greeting != "Hello, you!") throw new Error("MyCommand(\"you\") said " + greeting);
  return greeting;
}

function test_command_has_a_default() {
  var greeting = Application.MyCommand();
  if (greeting != "Hello, world!") throw new Error("MyCommand() said " + greeting);
}

function test_property_greets_with_its_parameter() {
  var prop = Application.ActiveSceneRoot.AddProperty("MyProperty");
  if (prop == null) throw new Error("no MyProperty was added");
  var greeting = prop.Parameters("greeting").Value;
  if (greeting != "Hello") throw new Error("its greeting is " + greeting);
}
