#!/usr/bin/env python3
"""Self-test of the fake portal's own answers (fake_portal.py --stateful): each operation it
answers from its state is asked once, in an order that reaches its faults too, and the child of
every answer's Body must be valid for xmllint against the user service's schema (a fault's
detail against its type there, ErrorMessageDetail). Also checks the Basic-authorisation modes
and the SOAPAction flag.

    test_fake_portal.py <user service schema>
"""
import base64
import http.client
import json
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SOAP_NS = 'http://schemas.xmlsoap.org/soap/envelope/'
USER_NS = 'http://portal.tesmo.invalid/user/v1_1'
PATH = '/services/v1_1/TesmoPortalUserService'


class Portal:
    def __init__(self, *args):
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, 'fake_portal.py')] + list(args),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line.startswith('PORT '), line
        self.port = int(line.split()[1])

    def state(self, update):
        self.process.stdin.write(json.dumps({'state': update}) + '\n')
        self.process.stdin.flush()
        while not self.process.stdout.readline().startswith('STATE'):
            pass

    def ask(self, operation, inner='', action=None, authorization=None):
        """(status, answer text, record) of one request."""
        body = ('<soapenv:Envelope xmlns:soapenv="%s"><soapenv:Body><%s xmlns="%s">%s</%s></soapenv:Body>'
                '</soapenv:Envelope>' % (SOAP_NS, operation, USER_NS, inner, operation))
        headers = {'SOAPAction': action if action is not None else operation[0].lower() + operation[1:-len('Request')]}
        if authorization:
            headers['Authorization'] = authorization
        connection = http.client.HTTPConnection('127.0.0.1', self.port, timeout=60)
        connection.request('POST', PATH, body.encode('utf-8'), headers)
        response = connection.getresponse()
        text = response.read().decode('utf-8')
        connection.close()
        record = json.loads(self.process.stdout.readline())
        return response.status, text, record

    def close(self):
        self.process.stdin.close()
        self.process.terminate()
        self.process.wait(timeout=60)


DETAIL_SCHEMA = """<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:user="%s">
  <xs:import namespace="%s" schemaLocation="%s"/>
  <xs:element name="detail" type="user:ErrorMessageDetail"/>
</xs:schema>"""


def answer_element(text):
    """The Body's child, or a fault's detail; and whether it is a fault."""
    body = ET.fromstring(text).find('{%s}Body' % SOAP_NS)
    child = list(body)[0]
    if child.tag == '{%s}Fault' % SOAP_NS:
        return child.find('detail'), True
    return child, False


def main():
    schema = sys.argv[1]
    failures = []
    portal = Portal('--stateful')
    portal.state({'directory': [{'id': 'ann', 'name': 'Ann', 'extension': '1', 'email': 'a@x', 'status': 'Online',
                                 'mode': 'Available'},
                                {'id': 'r1', 'type': 'Room', 'name': 'Blue', 'extension': '2'}],
                  'me': 'ann', 'boundAfter': 1, 'login': {'pak': 'k', 'tmaddress': 'tm@h:1', 'loctag': 't'}})
    asked = [
        ('LogInRequest', '', 200),
        ('MyAccountRequest', '', 200),
        ('SearchRequest', '<Filter><start>0</start><limit>1</limit><query>a</query></Filter>', 200),
        ('SearchByEntityIDRequest', '<entityID>r1</entityID>', 200),
        ('GetEntityByEntityIDRequest', '<entityID>ann</entityID><entityID>r1</entityID>', 200),
        ('AddToMyContactsRequest', '<entityID>ann</entityID>', 200),
        ('AddToMyContactsRequest', '<entityID>nobody</entityID>', 500),
        ('SearchMyContactsRequest', '', 200),
        ('RemoveFromMyContactsRequest', '<entityID>ann</entityID>', 200),
        ('LockRoomRequest', '<roomID>r1</roomID>', 200),
        ('JoinConferenceRequest', '<conferenceID>r1</conferenceID>', 500),
        ('UnlockRoomRequest', '<roomID>r1</roomID>', 200),
        ('CreateRoomPINRequest', '<roomID>r1</roomID><PIN>12</PIN>', 200),
        ('JoinConferenceRequest', '<conferenceID>r1</conferenceID><PIN>99</PIN>', 500),
        ('JoinConferenceRequest', '<conferenceID>r1</conferenceID><PIN>12</PIN>', 200),
        ('RemoveRoomPINRequest', '<roomID>r1</roomID>', 200),
        ('GenerateAuthTokenRequest', '<validityTime>1</validityTime><endpointId>e</endpointId>', 500),
        ('GenerateAuthTokenRequest', '<validityTime>1</validityTime><endpointId>e</endpointId>', 200),
        ('LogOutRequest', '', 200),
    ]
    with tempfile.TemporaryDirectory() as folder:
        detail_schema = os.path.join(folder, 'detail.xsd')
        with open(detail_schema, 'w') as f:
            f.write(DETAIL_SCHEMA % (USER_NS, USER_NS, os.path.abspath(schema)))
        for index, (operation, inner, status) in enumerate(asked):
            got, text, record = portal.ask(operation, inner)
            if got != status:
                failures.append('%s: status %d, not %d' % (operation, got, status))
            if record.get('operation') != operation or record.get('actionMismatch') is not False:
                failures.append('%s: record %r' % (operation, record))
            element, is_fault = answer_element(text)
            path = os.path.join(folder, '%02d.xml' % index)
            with open(path, 'w') as f:
                f.write(ET.tostring(element, encoding='unicode'))
            checked = subprocess.run(['xmllint', '--noout', '--nonet', '--schema', detail_schema if is_fault else schema, path],
                                     capture_output=True, text=True)
            if checked.returncode != 0:
                failures.append('%s: %s' % (operation, checked.stderr.strip()))
    _, _, record = portal.ask('LogOutRequest', action='logout')
    if record.get('actionMismatch') is not True:
        failures.append('a wrong SOAPAction was not flagged: %r' % record)
    portal.close()

    for mode, without, with_credentials in (('until-credentials', 401, 200), ('always', 401, 401)):
        portal = Portal('--stateful', '--auth', mode)
        credentials = 'Basic ' + base64.b64encode(b'abc:').decode()
        for authorization, status in ((None, without), (credentials, with_credentials)):
            got, _, _ = portal.ask('LogInRequest', authorization=authorization)
            if got != status:
                failures.append('--auth %s with %r: %d, not %d' % (mode, authorization, got, status))
        portal.close()

    for failure in failures:
        print('FAIL', failure)
    print('%d answers checked, %d failures' % (len(asked), len(failures)))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
