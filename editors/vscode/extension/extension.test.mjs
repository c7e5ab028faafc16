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

test('it starts the server the tests run, with the settings it was given', async () => {
    const started = [];
    const fakes = {
        vscode: {
            workspace: {
                getConfiguration: () => ({
                    get: (name, fallback) => ({ serverPath: lsp, command: ['make', 'all'], pathMap: ['C:\\PROJ\\='],
                                                runOn: 'save', encoding: 'cp850', maxPerFile: 7 })[name] ?? fallback,
                }),
            },
        },
        'vscode-languageclient/node': {
            LanguageClient: class {
                constructor(id, name, server, client) { started.push({ id, server, client }); }
                start() { return Promise.resolve(); }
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
        const extension = createRequire(import.meta.url)(join(stage, 'extension.js'));
        const context = { subscriptions: [] };
        await extension.activate(context);
        assert.equal(started.length, 1);
        assert.deepEqual(started[0].server, { command: lsp, args: [] });
        assert.deepEqual(started[0].client.initializationOptions, {
            diagpipe: { command: ['make', 'all'], runOn: 'save', pathMap: ['C:\\PROJ\\='],
                        encoding: 'cp850', maxPerFile: 7 },
        });
        assert.equal(started[0].client.synchronize.configurationSection, 'diagpipe');
        await extension.deactivate();
    } finally {
        Module._load = load;
    }
    // The program it starts is a language server that answers initialize
    // (and, its input ending without shutdown, exits with status 1).
    const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: {} });
    const run = spawnSync(lsp, [], { input: `Content-Length: ${body.length}\r\n\r\n${body}` });
    assert.match(run.stdout.toString(), /"name":"diagpipe-lsp"/);
    assert.equal(run.status, 1);
});
