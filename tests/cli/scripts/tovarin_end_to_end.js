// The JScript side of tovarin_end_to_end.py: with Tovarin loaded by --plugin, run
// code in the sample through Tovarin and check the host's plug-ins.
//
// The host's lists are arrays in Duktape and collections (Count, Item,
// Enumerator) through Active Scripting; list() gives an array of either.
// The system's JScript is the language's third edition: no Array map.
function list(items) {
  if (items instanceof Array) return items;
  var out = [];
  for (var e = new Enumerator(items); !e.atEnd(); e.moveNext()) out.push(e.item());
  return out;
}
function names() {
  var plugins = list(Application.Plugins), out = [];
  for (var i = 0; i < plugins.length; i++) out.push(plugins[i].Name);
  return out.join(',');
}
function check(ok, what) {
  if (!ok) throw new Error('check failed: ' + what);
}

check(names() === 'Tovarin', names());
var tovarin = list(Application.Plugins)[0];
var sample = tovarin.Filename.replace(/Tovarin(\.[a-z]+)$/, 'TovarinSample$1');
var code = "Application.LogMessage('greeting: ' + Application.SampleGreet('xsisim'));";
check(Application.Tovarin(sample, code, 'JScript', false) === 'TovarinSample', 'the name');
check(names() === 'Tovarin,TovarinSample', names());
check(list(list(Application.Plugins)[1].Items).length === 2, 'two items');
check(Application.Tovarin(sample, code, 'JScript') === 'TovarinSample', 'the name again');
check(names() === 'Tovarin', names());
print('end to end: ok');
