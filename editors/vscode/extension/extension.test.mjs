// What can be checked of the extension without VS Code: its manifest, the
// .vsix that packs it, and the server it starts with the settings it
// passes, through stand-ins for the vscode module and the language client.
// Usage: node --test extension.test.mjs, with DIAGPIPE_VSIX, DIAGPIPE_VSCODE_STAGE
// and DIAGPIPE_LSP set.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import Module, { createRequire } from 'node:module';
import { join } from 'node:path';
import { test } from 'node:test';

const stage = process.env.DIAGPIPE_VSCODE_STAGE;
const vsix = process.env.DIAGPIPE_VSIX;
const lsp = process.env.DIAGPIPE_LSP;

test('the manifest names an engine, an entry point and each setting', () => {
    const manifest = JSON.parse(readFileSync(join(stage, 'package.json'), 'utf8'));
    assert.match(manifest.engines.vscode, /^\^1\.\d+\.\d+$/);
    assert.equal(manifest.main, './extension.js');
    const settings = Object.keys(manifest.contributes.configuration.properties).sort();
    assert.deepEqual(settings, ['diagpipe.command', 'diagpipe.encoding', 'diagpipe.maxPerFile',
                                'diagpipe.pathMap', 'diagpipe.runOn', 'diagpipe.serverPath']);
    assert.deepEqual(manifest.contributes.configuration.properties['diagpipe.runOn'].enum,
                     ['save', 'startAndSave', 'request']);
});

test('the .vsix holds the extension and the language client', () => {
    const listing = execFileSync('unzip', ['-l', vsix], { encoding: 'utf8' });
    for (const part of ['extension/package.json', 'extension/extension.js', 'extension.vsixmanifest',
                        'extension/node_modules/vscode-languageclient/package.json'])
        assert.ok(listing.includes(part), part);
    assert.ok(!listing.includes('extension.test.mjs'));
});

// The extension under stand-ins for vscode and the language client: a
// configuration whose get() falls back to the manifest's defaults and whose
// inspect() tells what the user set, as VS Code's does, and a client that,
// asked to synchronise a section, sends the whole of it on start, as the
// real one does.  Returns the client made and the notifications it sent.
async function activated(user) {
    const manifest = JSON.parse(readFileSync(join(stage, 'package.json'), 'utf8'));
    const defaults = {};
    for (const [key, property] of Object.entries(manifest.contributes.configuration.properties))
        defaults[key.replace(/^diagpipe\./, '')] = property.default;
    const listeners = [];
    const configuration = () => ({
        get: (name, fallback) => user[name] ?? defaults[name] ?? fallback,
        inspect: (name) => ({ key: `diagpipe.${name}`, defaultValue: defaults[name], globalValue: user[name] }),
    });
    const started = [];
    const sent = [];
    const fakes = {
        vscode: {
            workspace: {
                getConfiguration: configuration,
                onDidChangeConfiguration: (listener) => {
                    listeners.push(listener);
                    return { dispose() {} };
                },
            },
        },
        'vscode-languageclient/node': {
            LanguageClient: class {
                constructor(id, name, server, client) { started.push({ id, server, client, made: this }); }
                start() {
                    const section = this.options().synchronize?.configurationSection;
                    if (section !== undefined) {
                        const whole = {};
                        for (const name of Object.keys(defaults)) whole[name] = configuration().get(name);
                        sent.push({ method: 'workspace/didChangeConfiguration', params: { settings: { [section]: whole } } });
                    }
                    return Promise.resolve();
                }
                options() { return started[started.length - 1].client; }
                sendNotification(method, params) { sent.push({ method, params }); }
                stop() { return Promise.resolve(); }
                dispose() {}
            },
        },
    };
    const load = Module._load;
    Module._load = function (request, ...rest) {
        return request in fakes ? fakes[request] : load.call(this, request, ...rest);
    };
    try {
        const path = join(stage, 'extension.js');
        delete createRequire(import.meta.url).cache[path];
        const extension = createRequire(import.meta.url)(path);
        const context = { subscriptions: [] };
        await extension.activate(context);
        assert.equal(started.length, 1);
        // VS Code disposes of the client, and of the listener, with the extension.
        assert.ok(context.subscriptions.includes(started[0].made));
        assert.equal(context.subscriptions.length, 2);
        return { extension, client: started[0], sent, change: (newUser, section = 'diagpipe') => {
            Object.assign(user, newUser);
            for (const listener of listeners) listener({ affectsConfiguration: (s) => s === section });
        } };
    } finally {
        Module._load = load;
    }
}

// The server's answers to a session that initializes with OPTIONS, sends
// NOTIFICATIONS and shuts down: the messages it wrote.
function session(options, notifications) {
    const frame = (o) => {
        const body = JSON.stringify({ jsonrpc: '2.0', ...o });
        return `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
    };
    const input = frame({ id: 1, method: 'initialize', params: { initializationOptions: options } })
        + frame({ method: 'initialized', params: {} })
        + notifications.map((n) => frame(n)).join('')
        + frame({ id: 2, method: 'shutdown' }) + frame({ method: 'exit' });
    const run = spawnSync(lsp, [], { input });
    assert.equal(run.status, 0, run.stderr.toString());
    return run.stdout.toString().split(/Content-Length: \d+\r\n\r\n/).filter((b) => b !== '')
        .map((b) => JSON.parse(b));
}

test('it starts the server the tests run, with the settings the user set and no others', async () => {
    const cases = [  // what the user set; what the server is handed
        [{ serverPath: lsp, command: ['make', 'all'], pathMap: ['C:\\PROJ\\='], runOn: 'save',
           encoding: 'cp850', maxPerFile: 7 },
         { command: ['make', 'all'], runOn: 'save', pathMap: ['C:\\PROJ\\='], encoding: 'cp850',
           maxPerFile: 7 }],
        // Nothing but the server: no command, whose default is an empty list.
        [{ serverPath: lsp }, {}],
        [{ serverPath: lsp, runOn: 'request', pathMap: [] }, { runOn: 'request', pathMap: [] }],
    ];
    for (const [user, handed] of cases) {
        const { extension, client, sent, change } = await activated({ ...user });
        assert.deepEqual(client.server, { command: lsp, args: [] });
        assert.deepEqual(client.client.initializationOptions, { diagpipe: handed }, JSON.stringify(user));
        // A change elsewhere hands over nothing; one of these settings what
        // is set then, and nothing left unset.
        const before = sent.length;
        change({}, 'editor');
        assert.equal(sent.length, before);
        change({ encoding: 'cp437' });
        assert.deepEqual(sent[sent.length - 1], { method: 'workspace/didChangeConfiguration',
                                                  params: { settings: { diagpipe: { ...handed, encoding: 'cp437' } } } });
        // The server takes all of it without a word about its settings.
        const said = session(client.client.initializationOptions, sent);
        assert.match(JSON.stringify(said[0]), /"name":"diagpipe-lsp"/);
        const complaints = said.filter((m) => m.method === 'window/showMessage' || m.method === 'window/logMessage')
            .map((m) => m.params.message).filter((m) => /settings/.test(m));
        assert.deepEqual(complaints, [], JSON.stringify(user));
        await extension.deactivate();
    }
    // Its input ending without shutdown, the server exits with status 1.
    const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: {} });
    const run = spawnSync(lsp, [], { input: `Content-Length: ${body.length}\r\n\r\n${body}` });
    assert.match(run.stdout.toString(), /"name":"diagpipe-lsp"/);
    assert.equal(run.status, 1);
});
