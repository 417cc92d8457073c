// The JScript side of bench_tovarin.py: with Tovarin loaded by --plugin, run
// code in the sample through Tovarin and check the host's plug-ins.
function names() {
  return Application.Plugins.map(function (p) { return p.Name; }).join(',');
}
function check(ok, what) {
  if (!ok) throw new Error('check failed: ' + what);
}

check(names() === 'Tovarin', names());
var tovarin = Application.Plugins[0];
var sample = tovarin.Filename.replace(/Tovarin(\.[a-z]+)$/, 'TovarinSample$1');
var code = "Application.LogMessage('greeting: ' + Application.SampleGreet('bench'));";
check(Application.Tovarin(sample, code, 'JScript', false) === 'TovarinSample', 'the name');
check(names() === 'Tovarin,TovarinSample', names());
check(Application.Plugins[1].Items.length === 2, 'two items');
check(Application.Tovarin(sample, code, 'JScript') === 'TovarinSample', 'the name again');
check(names() === 'Tovarin', names());
print('bench: ok');
